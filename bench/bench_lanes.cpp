// A 1 GiB paste between two instances paired over loopback TLS: striped over two lanes against
// the same paste in the frame stream alone, in the same run.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/directpair.h"
#include "bench/figures.h"

namespace fs = std::filesystem;

using namespace ferrow;
using namespace ferrow::bench;

namespace {

constexpr char laneBench[] = "bench_lanes";
constexpr int64_t gib = int64_t{1} << 30;
constexpr int rounds = 5;

}  // namespace

int main() {
  fs::path dir = benchFolder("ferrow-bench-lanes");
  emptyFolder(dir);
  fs::create_directories(dir / "src");
  writeFile(laneBench, dir / "src" / "big.bin", gib, false);
  std::vector<std::string> paths{(dir / "src" / "big.bin").string()};
  // Paired rounds, one of each kind back to back, and the medians: what a shared machine's
  // changing load moves least.
  std::vector<double> ratios, lanes, one;
  {
    directPair link(laneBench, dir, "127.0.0.1", "127.0.0.1");
    for (int round = 0; round < rounds; ++round) {
      emptyFolder(dir / "dest");
      one.push_back(link.paste(false, paths, dir / "dest"));
      emptyFolder(dir / "dest");
      lanes.push_back(link.paste(true, paths, dir / "dest"));
      ratios.push_back(one.back() / lanes.back());
    }
  }
  for (auto* v : {&ratios, &lanes, &one}) std::sort(v->begin(), v->end());
  std::printf("figure lanes_lan_vs_one_lane %.2f x\n", percentile(ratios, 50));
  std::printf("figure lanes_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / percentile(lanes, 50) / 1e9);
  std::printf("figure one_lane_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / percentile(one, 50) / 1e9);
  fs::remove_all(dir);
  return 0;
}
