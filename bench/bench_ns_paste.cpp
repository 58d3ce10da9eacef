// A 2 GiB paste between two computers of the system bed on their LAN, each running the real Ferrow
// in its own network namespace: from the press of Ctrl+V on one until the last byte is in place,
// against one TLS 1.3 stream between the same two namespaces, in paired rounds of the same run.
// With dual lanes on at both ends, and with the settings a new user has. Where sshd, scp and rsync
// are installed, scp and rsync over ssh on the same pair are figures beside them.
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/tcp.h"
#include "base/tls_testing.h"
#include "bench/bedmain.h"
#include "bench/bedpaste.h"
#include "bench/figures.h"
#include "bench/pasting.h"
#include "tests/system/link.h"
#include "tests/system/run.h"

using namespace ferrow;
using namespace ferrow::bed;
using ferrow::bench::must;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char benchName[] = "bench_ns_paste";
constexpr int rounds = 5;
constexpr int referenceRounds = 3;
constexpr int64_t size = int64_t{2} << 30;
constexpr uint16_t streamPort = 39611;
constexpr uint16_t sshPort = 39622;
constexpr const char* code = "1234";

// Two paired computers on the bed's LAN; dual says what their settings hold of Dual, nullopt
// leaves them as a first start writes them.
class lanPair {
 public:
  explicit lanPair(std::optional<bool> dual) {
    bed_ = must(testBed::make(FERROW_APP), "bed");
    a = must(bed_->add("a", code), "computer a");
    b = must(bed_->add("b", code), "computer b");
    for (computer* c : {a, b}) {
      if (dual) {
        fs::create_directories(c->config());
        std::ofstream(c->config() / "desktop.json") << (*dual ? "{\"Dual\": true}\n" : "{\"Dual\": false}\n");
      }
      must(c->start(), "start");
    }
    must(pair(*a, *b), "pairing");
  }

  // One TLS stream of the paste's size from a's namespace to b's, through the app's connection code.
  double tlsStream() {
    static const testIdentity ia, ib;
    std::unique_ptr<tcpListener> l;
    must(inNamespace(b->netns(), [&] { l = std::make_unique<tcpListener>(b->ip, streamPort); }), "listen");
    connPtr dialled;
    must(inNamespace(a->netns(), [&] { dialled = dialTcp(b->ip, streamPort, 3s); }), "dial");
    connPtr accepted = l->accept(clock::now() + 3s);
    l->close();
    return bench::tlsStream(handshakeOver(ia, ib, dialled, accepted), size);
  }

  std::unique_ptr<testBed> bed_;
  computer* a = nullptr;
  computer* b = nullptr;
};

double seconds(steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

// sshd in b's namespace for root with a key of its own, while this lives; scp and rsync from a's.
class sshPair {
 public:
  static bool installed() {
    return !program("sshd").empty() && !program("rsync").empty() && !program("scp").empty();
  }

  sshPair(const fs::path& dir, lanPair& p) : dir_(dir / "ssh"), p_(p) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::create_directories("/run/sshd");  // its privilege separation wants it
    for (const char* key : {"host", "user"})
      if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / key).string()}).ok())
        bench::die(benchName, "ssh-keygen failed");
    fs::copy_file(dir_ / "user.pub", dir_ / "authorized_keys");
    std::ofstream(dir_ / "sshd_config")
        << "Port " << sshPort << "\nListenAddress " << p.b->ip << "\nHostKey " << (dir_ / "host").string()
        << "\nAuthorizedKeysFile " << (dir_ / "authorized_keys").string()
        << "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
           "StrictModes no\nUsePAM no\nPidFile none\nSubsystem sftp internal-sftp\n";
    invocation call{{program("ip").string(), "netns", "exec", p.b->netns(), program("sshd").string(), "-D",
                     "-e", "-f", (dir_ / "sshd_config").string()},
                    {},
                    {}};
    sshd_ = must(childProcess::start(call, {}), "sshd");
    ssh_ = "ssh -i " + (dir_ / "user").string() + " -p " + std::to_string(sshPort) +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
    // Ready once a command goes through.
    if (!waitFor(
            [&] {
              return inA({"ssh", "-i", (dir_ / "user").string(), "-p", std::to_string(sshPort), "-o",
                          "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                          "LogLevel=ERROR", "root@" + p.b->ip, "true"})
                  .ok();
            },
            10s, 100ms))
      bench::die(benchName, "sshd did not answer");
  }

  double scp(const fs::path& file, const fs::path& dest) {
    return copy({"scp", "-q", "-i", (dir_ / "user").string(), "-P", std::to_string(sshPort), "-o",
                 "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                 file.string(), "root@" + p_.b->ip + ":" + dest.string() + "/"},
                file, dest);
  }
  double rsync(const fs::path& file, const fs::path& dest) {
    return copy({"rsync", "-q", "-e", ssh_, file.string(), "root@" + p_.b->ip + ":" + dest.string() + "/"},
                file, dest);
  }

 private:
  ran inA(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s) {
    std::vector<std::string> full{"ip", "netns", "exec", p_.a->netns()};
    full.insert(full.end(), argv.begin(), argv.end());
    runOptions o;
    o.limit = limit;
    return run(full, o);
  }
  double copy(const std::vector<std::string>& argv, const fs::path& file, const fs::path& dest) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto start = steady::now();
    ran r = inA(argv, 600s);
    double s = seconds(steady::now() - start);
    std::error_code ec;
    if (!r.ok() || fs::file_size(dest / file.filename(), ec) != static_cast<std::uintmax_t>(size))
      bench::die(benchName, argv[0] + " failed: " + r.out);
    return s;
  }

  fs::path dir_;
  lanPair& p_;
  std::string ssh_;
  std::unique_ptr<childProcess> sshd_;
};

double gbytes(double s) {
  return static_cast<double>(size) / s / 1e9;
}

// Pastes from a to b against the TLS stream in paired rounds; striped says whether every paste
// took the dual lanes.
bench::pairedRounds pastesAgainstTls(lanPair& p, const fs::path& file, const fs::path& dest, bool& striped) {
  striped = true;
  return bench::alternate(
      rounds,
      [&] {
        auto got = must(bench::pasteOnBed(*p.a, *p.b, file, dest), "paste");
        striped &= got.lanes;
        return got.seconds;
      },
      [&] { return p.tlsStream(); });
}

int measure() {
  fs::path dir = bench::benchFolder("ferrow-bench-ns-paste");
  bench::emptyFolder(dir);
  fs::path file = dir / "big.bin", dest = dir / "dest";
  bench::writeFile(benchName, file, size, false);
  bool striped = true;
  {
    lanPair p(true);
    auto lanes = pastesAgainstTls(p, file, dest, striped);
    if (!striped) bench::die(benchName, "with Dual on at both ends a paste ran in the session's stream");
    bench::printRatio("paste_ns_vs_tls", lanes);
    std::printf("figure paste_ns_gbps %.2f GB/s\n", gbytes(lanes.product));
    std::printf("figure tls_ns_gbps %.2f GB/s\n", gbytes(lanes.baseline));
    std::fflush(stdout);
    if (sshPair::installed()) {
      sshPair ssh(dir, p);
      bench::printRatio("scp_ns_vs_tls", bench::alternate(
                                             referenceRounds, [&] { return ssh.scp(file, dest); },
                                             [&] { return p.tlsStream(); }));
      bench::printRatio("rsync_ns_vs_tls", bench::alternate(
                                               referenceRounds, [&] { return ssh.rsync(file, dest); },
                                               [&] { return p.tlsStream(); }));
    } else {
      std::printf("%s: no scp and rsync figures, sshd, scp or rsync is not installed\n", benchName);
    }
  }
  {
    lanPair p(std::nullopt);
    bench::printRatio("paste_ns_default_vs_tls", pastesAgainstTls(p, file, dest, striped));
    std::printf("%s: with a new user's settings the pastes ran %s\n", benchName,
                striped ? "on the dual lanes" : "in the session's stream");
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::bedMain(argc, argv, benchName, measure);
}
