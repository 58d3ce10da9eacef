// Remote access: a 256 MiB paste between two instances whose session runs through the relay of two
// real bridges on stand-in tailscaleds (app → bridge → node → tailnet → node → bridge → app),
// against the same paste over a direct loopback session, in the same run (relay_vs_direct); the
// same for 256 MiB of raw bytes against one loopback connection, which shows what the carriage
// alone can take (relay_bytes_vs_direct). The stand-ins splice what they carry with the bridges'
// own code, so what the relayed paste pays beyond the direct one is the bridges' relay and the
// cheapest carriage a node could have. And, on the system bed, from a text copied on one computer
// until the other computer's clipboard holds it, when the two reach each other only through the
// relay.
#include <poll.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>

#include "app/standin_testkit.h"
#include "base/error.h"
#include "base/process.h"
#include "base/tcp.h"
#include "base/testkit.h"
#include "bench/figures.h"
#include "bench/pasting.h"
#include "tests/system/tailnet.h"
#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using bench::ms;
using bench::percentile;

constexpr char benchName[] = "bench_remote";
constexpr std::size_t transferBytes = 256u << 20;
constexpr std::size_t chunk = 1u << 20;
constexpr int rounds = 7;
constexpr int warmUp = 5;
constexpr int copies = 50;
constexpr auto noticeWait = 30s;

// One FerrowNetwork --session on its own stand-in, driven through its pipes as the app does.
class bridgeRun {
 public:
  bridgeRun(const fs::path& dir, const std::string& name, const std::string& id, const std::string& ip)
      : node(name, id, ip, dir / (name + ".json")) {
    auto env = currentEnvironment();
    env.push_back(std::string("FERROW_TAILSCALED=") + FERROW_STANDIN);
    env.push_back("FERROW_STANDIN_CONTROL=" + node.control.string());
    auto p = childProcess::start({{FERROW_NETWORK, "--session"}, env, {}}, {true, true});
    if (!p) throw std::runtime_error("FerrowNetwork: " + p.err().text);
    child_ = std::move(*p);
  }
  ~bridgeRun() {
    child_->closeIn();
    if (!child_->waitUntil(clock::now() + 10s)) child_->kill();
    child_->wait();
  }

  void send(const std::string& line) {
    if (!child_->writeIn(line + "\n")) throw std::runtime_error(node.name + ": the bridge's input closed");
  }
  // The first notice that pred accepts.
  json until(const std::function<bool(const json&)>& pred) {
    auto deadline = steady::now() + noticeWait;
    for (;;) {
      for (std::size_t lf; (lf = buf_.find('\n')) != std::string::npos;) {
        json n = json::parse(buf_.substr(0, lf), nullptr, false);
        buf_.erase(0, lf + 1);
        if (n.is_object() && pred(n)) return n;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      pollfd pf{child_->outFd(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error(node.name + ": no such notice from the bridge");
      char buf[4096];
      auto got = child_->readOut(buf, sizeof buf);
      if (!got || *got == 0) throw std::runtime_error(node.name + ": the bridge ended");
      buf_.append(buf, *got);
    }
  }

  testkit::standinNode node;

 private:
  std::unique_ptr<childProcess> child_;
  std::string buf_;
};

// The app's side of a "socket" notice: connect and present the token.
connPtr takeOver(const json& socket) {
  std::string hex = socket.value("Token", ""), token;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    token += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  connPtr c = dialTcp("127.0.0.1", socket.value("Port", uint16_t{0}), 3s);
  c->writeAll(token.data(), token.size());
  return c;
}

// Seconds for transferBytes from one end to the other.
double transfer(const connPtr& from, const connPtr& to) {
  auto t0 = steady::now();
  std::jthread writer([&] {
    std::string block(chunk, '\x5a');
    for (std::size_t sent = 0; sent < transferBytes; sent += chunk)
      from->writeAll(block.data(), block.size());
  });
  std::string buf(chunk, '\0');
  for (std::size_t got = 0; got < transferBytes;) got += to->readSome(buf.data(), buf.size());
  double secs = std::chrono::duration<double>(steady::now() - t0).count();
  writer.join();
  return secs;
}

// The app ends of one relayed connection between two bridges, each on its own stand-in:
// dialled is the end whose bridge dialled over the tailnet (the TLS client).
struct relayed {
  explicit relayed(const fs::path& dir)
      : a(dir, "anna", "nA", "100.64.0.1"), b(dir, "bert", "nB", "100.64.0.2") {
    if (!waitFor([&] { return !a.node.wire().empty() && !b.node.wire().empty(); }, noticeWait))
      throw std::runtime_error("the stand-in tailscaleds did not start");
    a.node.sees(b.node);
    b.node.sees(a.node);
    auto offered = [](const json& n) { return n.value("State", "") == "ready" && n["Devices"].is_array(); };
    std::string codeA = a.until(offered)["Devices"][0]["Code"],
                codeB = b.until(offered)["Devices"][0]["Code"];
    a.send("select " + codeA);
    b.send("select " + codeB);
    auto socket = [](const json& n) { return n.value("State", "") == "socket"; };
    json sa = a.until(socket), sb = b.until(socket);
    dialled = takeOver(sa);
    accepted = takeOver(sb);
    if (!sa.value("Client", false)) std::swap(dialled, accepted);
  }

  bridgeRun a, b;
  connPtr dialled, accepted;
};

int relayVersusDirect() {
  tempFolder dir;
  fs::path files = bench::benchFolder("ferrow-bench-remote");
  bench::emptyFolder(files / "src");
  std::string source = (files / "src" / "paste.bin").string();
  bench::writeFile(benchName, source, static_cast<int64_t>(transferBytes), false);

  relayed link(dir.path());
  connPtr directTcp, directTcpAccepted;  // named, not bound: the rounds' lambdas take them
  std::tie(directTcp, directTcpAccepted) = loopbackTcp();
  double mib = static_cast<double>(transferBytes >> 20);

  // The carriage alone: raw bytes through the whole chain against one loopback connection.
  auto raw = bench::alternate(
      rounds, [&] { return transfer(link.dialled, link.accepted); },
      [&] { return transfer(directTcp, directTcpAccepted); });
  std::printf(
      "bench_remote: 256 MiB of bytes relayed in %.2f s (%.0f MiB/s), direct in %.2f s (%.0f MiB/s), "
      "medians\n",
      raw.product, mib / raw.product, raw.baseline, mib / raw.baseline);

  // The same paste between two instances, over a session through the relay and over a direct one.
  testIdentity ia, ib, ic, id;
  bench::pastePair overRelay(benchName, files / "relayed",
                             handshakeOver(ia, ib, link.dialled, link.accepted));
  bench::pastePair overLoopback(benchName, files / "direct",
                                handshakeOver(ic, id, directTcp, directTcpAccepted));
  auto pasteOn = [&](bench::pastePair& p, const fs::path& dest) {
    bench::emptyFolder(dest);
    return p.paste({source}, dest);
  };
  auto paste = bench::alternate(
      rounds, [&] { return pasteOn(overRelay, files / "relayed" / "dest"); },
      [&] { return pasteOn(overLoopback, files / "direct" / "dest"); });
  std::printf(
      "bench_remote: a 256 MiB paste relayed in %.2f s (%.0f MiB/s), direct in %.2f s (%.0f MiB/s), "
      "medians\n",
      paste.product, mib / paste.product, paste.baseline, mib / paste.baseline);
  bench::printRatio("relay_vs_direct", paste);
  bench::printRatio("relay_bytes_vs_direct", raw);
  std::fflush(stdout);
  fs::remove_all(files);
  return 0;
}

int copyToPaste() {
  if (std::string why = unavailable(FERROW_APP); !why.empty()) {
    std::printf("bench_remote: copy to paste skipped, the system bed is unavailable: %s\n", why.c_str());
    return 0;
  }
  auto made = testBed::make(FERROW_APP);
  if (!made) throw std::runtime_error(made.err().text);
  testBed& bed = **made;
  standinTailnet tailnet(bed);
  auto must = [](auto r) {
    if (!r) throw std::runtime_error(r.err().text);
    return r;
  };
  computer& a = **must(bed.add("a", "1234", 0));
  computer& b = **must(bed.add("b", "1234", 1));
  must(tailnet.join(a, "nA", "100.64.0.1"));
  must(tailnet.join(b, "nB", "100.64.0.2"));
  for (computer* c : {&a, &b}) must(c->start());
  for (computer* c : {&a, &b}) must(startRemote(*c));
  must(tailnet.link(a, b, noticeWait));
  for (computer* c : {&a, &b}) must(selectFirstDevice(*c, noticeWait));
  must(pairedThroughRelay(a, b));

  std::vector<double> times;
  for (int i = 0; i < warmUp + copies; ++i) {
    auto t = must(carry(a, b, freshText("bench"), 5s));
    if (i >= warmUp) times.push_back(ms(*t));
  }
  std::sort(times.begin(), times.end());
  std::printf("figure remote_copy_to_paste_p50 %.1f ms\n", percentile(times, 50));
  std::printf("figure remote_copy_to_paste_p95 %.1f ms\n", percentile(times, 95));
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace ferrow::bed

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    int r = ferrow::bed::relayVersusDirect();
    return r ? r : ferrow::bed::copyToPaste();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote: %s\n", e.what());
    return 1;
  }
}
