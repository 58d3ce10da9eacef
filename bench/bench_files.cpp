// Pastes between two instances over loopback TLS, against one plain TLS stream of the same size
// through the same connection code in the same run; the receiver's memory over a 4 GiB paste; many
// small files. The files lie in FERROW_BENCH_DIR, by default in /dev/shm where it exists: the figures
// are about the link and the threads, not about a shared disk's write-back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/tls_testing.h"
#include "files/staging/staging.h"
#include "files/stream/hooks.h"
#include "session/hub.h"

using namespace ferrow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char code[] = "2468";
constexpr int64_t gib = int64_t{1} << 30;
constexpr std::size_t block = 131'072;
constexpr int rounds = 2;

struct computer {
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  partialRecords partials;
  hub sessions{settings, status, paused};
  explicit computer(const fs::path& config) {
    sessions.setCode(code);
    recoverStaging(partials, config);
    sessions.setFileHooks(streamHooks(partials, status));
  }
};

node named(const std::string& id) {
  node n;
  n.ID = id;
  n.DNSName = id;
  n.TailscaleIPs = {"100.64.0.1"};
  return n;
}

double seconds(clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool waitUntil(const std::function<bool()>& f, clock::duration bound) {
  for (auto end = clock::now() + bound; clock::now() < end; std::this_thread::sleep_for(1ms))
    if (f()) return true;
  return false;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_files: %s\n", what.c_str());
  std::exit(1);
}

// One plain TLS stream of n bytes: 128 KiB writes on one side, 128 KiB reads filled in a loop on
// the other, as the file stream does.
double plainTls(int64_t n) {
  testIdentity ia, ib;
  tlsPair p = handshakeBoth(ia, ib);
  auto start = clock::now();
  std::thread writer([&] {
    std::vector<char> buf(block, 'x');
    for (int64_t left = n; left > 0; left -= static_cast<int64_t>(block))
      p.client->writeAll(buf.data(), block);
  });
  std::vector<char> buf(block);
  for (int64_t got = 0; got < n;) {
    std::size_t filled = 0;
    while (filled < block) filled += p.server->readSome(buf.data() + filled, block - filled);
    got += static_cast<int64_t>(filled);
  }
  writer.join();
  return seconds(clock::now() - start);
}

class pair {
 public:
  explicit pair(const fs::path& dir) : a_(dir / "config-a"), b_(dir / "config-b") {
    testIdentity ia, ib;
    tlsPair t = handshakeBoth(ia, ib);
    a_.sessions.accept(t.client, named("a"), named("b"));
    b_.sessions.accept(t.server, named("b"), named("a"));
    if (!waitUntil(
            [&] {
              auto pa = a_.sessions.find("b"), pb = b_.sessions.find("a");
              return pa && pa->ready && pb && pb->ready;
            },
            20s))
      die("sessions did not start");
  }

  // Offers paths on a and pastes them on b into dest; the seconds from the paste request until
  // everything is in place.
  double paste(const std::vector<std::string>& paths, const fs::path& dest) {
    clip files;
    files.kind = clipFiles;
    files.paths = paths;
    files.count = static_cast<int32_t>(paths.size());
    a_.sessions.broadcastTo(files);
    auto e = b_.sessions.events.takeUntil(clock::now() + 60s);
    if (!e) die("no offer arrived");
    peerPtr p = b_.sessions.find("a");
    auto start = clock::now();
    if (!p->pull(dest.string(), e->x)) die("paste refused");
    if (!waitUntil(
            [&] {
              std::lock_guard lock(p->mu);
              return p->request == 0;
            },
            600s) ||
        !p->ready)
      die("paste did not finish: " + b_.status.fileStatus());
    return seconds(clock::now() - start);
  }

 private:
  computer a_, b_;
};

int64_t rssBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

void writeFile(const fs::path& p, int64_t n, bool sparse) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) die("cannot create " + p.string());
  if (sparse) {
    if (::ftruncate(fd, n) != 0) die("cannot size " + p.string());
  } else {
    std::mt19937_64 rng(42);
    std::vector<uint64_t> buf(block / 8);
    for (int64_t left = n; left > 0; left -= static_cast<int64_t>(block)) {
      for (auto& w : buf) w = rng();
      if (::write(fd, buf.data(), block) != static_cast<ssize_t>(block)) die("cannot write " + p.string());
    }
  }
  ::close(fd);
}

void emptyFolder(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

}  // namespace

int main() {
  const char* where = std::getenv("FERROW_BENCH_DIR");
  fs::path base = where                          ? fs::path(where)
                  : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
  fs::path dir = base / "ferrow-bench-files";
  emptyFolder(dir);
  fs::create_directories(dir / "src");
  pair link(dir);

  // A 2 GiB file of random bytes, against a plain TLS stream of 2 GiB; the better of two rounds each.
  writeFile(dir / "src" / "big.bin", 2 * gib, false);
  double tls = 1e9, paste = 1e9;
  for (int r = 0; r < rounds; ++r) {
    tls = std::min(tls, plainTls(2 * gib));
    emptyFolder(dir / "dest");
    paste = std::min(paste, link.paste({(dir / "src" / "big.bin").string()}, dir / "dest"));
  }
  std::printf("figure paste_2g_vs_tls %.2f x\n", tls / paste);
  std::printf("figure paste_2g_gbps %.2f GB/s\n", 2.0 * gib / paste / 1e9);
  std::printf("figure tls_2g_gbps %.2f GB/s\n", 2.0 * gib / tls / 1e9);
  std::fflush(stdout);
  fs::remove_all(dir / "dest");
  fs::remove(dir / "src" / "big.bin");

  // The resident memory of both ends (one process) while 4 GiB go through.
  writeFile(dir / "src" / "huge.bin", 4 * gib, true);
  emptyFolder(dir / "dest");
  int64_t before = rssBytes();
  std::atomic<int64_t> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rssBytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  link.paste({(dir / "src" / "huge.bin").string()}, dir / "dest");
  done = true;
  sampler.join();
  std::printf("figure paste_rss_growth %.1f MiB\n", static_cast<double>(peak - before) / (1 << 20));
  std::fflush(stdout);
  fs::remove_all(dir / "dest");
  fs::remove(dir / "src" / "huge.bin");

  // 50,000 files of 4 KiB, offered as 50,000 top-level items.
  std::vector<std::string> many;
  fs::create_directories(dir / "src" / "many");
  std::string small(4096, 's');
  for (int i = 0; i < 50'000; ++i) {
    fs::path p = dir / "src" / "many" / ("f" + std::to_string(i) + ".txt");
    std::ofstream(p, std::ios::binary) << small;
    many.push_back(p.string());
  }
  emptyFolder(dir / "dest");
  double smallFiles = link.paste(many, dir / "dest");
  std::printf("figure paste_50k_files_s %.2f s\n", smallFiles);
  fs::remove_all(dir);
  return 0;
}
