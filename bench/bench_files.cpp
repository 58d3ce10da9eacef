// Pastes between two instances over loopback TLS, against one plain TLS stream of the same size
// through the same connection code in the same run; the receiver's memory over a 4 GiB paste; the
// same bytes in more and more files.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/pasting.h"

using namespace ferrow;
using namespace ferrow::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char name[] = "bench_files";
constexpr int64_t gib = int64_t{1} << 30;
constexpr int rounds = 5;

// One plain TLS stream of n bytes over loopback.
double plainTls(int64_t n) {
  testIdentity ia, ib;
  return tlsStream(handshakeBoth(ia, ib), n);
}

int64_t rssBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int main() {
  fs::path dir = benchFolder("ferrow-bench-files");
  emptyFolder(dir);
  fs::create_directories(dir / "src");
  testIdentity ia, ib;
  pastePair link(name, dir, handshakeBoth(ia, ib));

  // A 2 GiB file of random bytes, against a plain TLS stream of 2 GiB in paired rounds.
  writeFile(name, dir / "src" / "big.bin", 2 * gib, false);
  auto big = alternate(
      rounds,
      [&] {
        emptyFolder(dir / "dest");
        return link.paste({(dir / "src" / "big.bin").string()}, dir / "dest");
      },
      [] { return plainTls(2 * gib); });
  printRatio("paste_2g_vs_tls", big);
  std::printf("figure paste_2g_gbps %.2f GB/s\n", 2.0 * gib / big.product / 1e9);
  std::printf("figure tls_2g_gbps %.2f GB/s\n", 2.0 * gib / big.baseline / 1e9);
  std::fflush(stdout);
  fs::remove_all(dir / "dest");
  fs::remove(dir / "src" / "big.bin");

  // The resident memory of both ends (one process) while 4 GiB go through.
  writeFile(name, dir / "src" / "huge.bin", 4 * gib, true);
  emptyFolder(dir / "dest");
  int64_t before = rssBytes();
  std::atomic<int64_t> peak{before};
  std::atomic<bool> done{false};
  std::jthread sampler([&] {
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

  // The same 200 MB as 1, 100, 10,000 and 50,000 files (of 4 KiB), each offered as a top-level
  // item: how the cost grows with the count.
  constexpr int64_t total = 50'000 * 4096;
  for (int count : {1, 100, 10'000, 50'000}) {
    fs::path src = dir / "src" / ("files-" + std::to_string(count));
    fs::create_directories(src);
    std::string bytes(static_cast<std::size_t>(total / count), 's');
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
      fs::path p = src / ("f" + std::to_string(i) + ".txt");
      std::ofstream(p, std::ios::binary) << bytes;
      items.push_back(p.string());
    }
    double load = loadAverage();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      emptyFolder(dir / "dest");
      times.push_back(link.paste(items, dir / "dest"));
    }
    double s = median(times);
    std::printf("figure paste_files_%d_s %.3f s (median of %d rounds, load %.1f)\n", count, s, rounds, load);
    if (count == 50'000) std::printf("figure paste_50k_files_s %.2f s\n", s);
    std::fflush(stdout);
    fs::remove_all(src);
  }
  fs::remove_all(dir);
  return 0;
}
