// A 1 GiB paste between two instances paired over loopback TLS: striped over two lanes against
// the same paste in the frame stream alone, in the same run.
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
  pairedRounds p;
  {
    directPair link(laneBench, dir, "127.0.0.1", "127.0.0.1");
    auto pasteOn = [&](bool lanes) {
      emptyFolder(dir / "dest");
      return link.paste(lanes, paths, dir / "dest");
    };
    p = alternate(
        rounds, [&] { return pasteOn(true); }, [&] { return pasteOn(false); });
  }
  printRatio("lanes_lan_vs_one_lane", p);
  std::printf("figure lanes_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / p.product / 1e9);
  std::printf("figure one_lane_1g_gbps %.2f GB/s\n", static_cast<double>(gib) / p.baseline / 1e9);
  fs::remove_all(dir);
  return 0;
}
