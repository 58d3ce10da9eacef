// A 1 GiB paste between two instances paired over loopback TLS: striped over two lanes against
// the same paste in the frame stream alone, in the same run; the better of two rounds each.
#include <algorithm>
#include <cstdio>

#include "bench/directpair.h"

namespace fs = std::filesystem;

using namespace ferrow;
using namespace ferrow::bench;

namespace {

constexpr char name[] = "bench_lanes";
constexpr int64_t gib = int64_t{1} << 30;

}  // namespace

int main() {
  fs::path dir = benchFolder("ferrow-bench-lanes");
  emptyFolder(dir);
  fs::create_directories(dir / "src");
  writeFile(name, dir / "src" / "big.bin", gib, false);
  std::vector<std::string> paths{(dir / "src" / "big.bin").string()};
  double lanes = 1e9, one = 1e9;
  {
    directPair link(name, dir, "127.0.0.1", "127.0.0.1");
    for (int round = 0; round < 2; ++round) {
      emptyFolder(dir / "dest");
      one = std::min(one, link.paste(false, paths, dir / "dest"));
      emptyFolder(dir / "dest");
      lanes = std::min(lanes, link.paste(true, paths, dir / "dest"));
    }
  }
  std::printf("figure lanes_lan_vs_one_lane %.2f x\n", one / lanes);
  std::printf("figure lanes_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / lanes / 1e9);
  std::printf("figure one_lane_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / one / 1e9);
  fs::remove_all(dir);
  return 0;
}
