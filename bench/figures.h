#pragma once
// What the benchmarks make their figures of.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace ferrow::bench {

inline double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The nearest-rank percentile (p from 0 to 100) of sorted values.
inline double percentile(const std::vector<double>& sorted, double p) {
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return percentile(v, 50);
}

// The machine's load over the last minute: the benchmarks share it with other work.
inline double loadAverage() {
  double one = -1;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// Rounds of the product and its baseline taken in turn, the order swapped every round, so that
// both see the same load and neither always goes first: the medians, and the median of the rounds'
// ratios (baseline's time over the product's, and the product's over the baseline's), which a load
// that comes and goes moves least.
struct pairedRounds {
  int rounds = 0;
  double product = 0, baseline = 0, ratio = 0, slower = 0;
  double loadBefore = 0, loadAfter = 0;
};

inline pairedRounds alternate(int rounds, const std::function<double()>& product,
                              const std::function<double()>& baseline) {
  pairedRounds p;
  p.rounds = rounds;
  p.loadBefore = loadAverage();
  std::vector<double> ours, theirs, ratios, slower;
  for (int r = 0; r < rounds; ++r) {
    double x = 0, y = 0;
    if (r % 2 == 0) {
      x = product();
      y = baseline();
    } else {
      y = baseline();
      x = product();
    }
    ours.push_back(x);
    theirs.push_back(y);
    ratios.push_back(y / x);
    slower.push_back(x / y);
  }
  p.product = median(ours);
  p.baseline = median(theirs);
  p.ratio = median(ratios);
  p.slower = median(slower);
  p.loadAfter = loadAverage();
  return p;
}

// "figure NAME VALUE x" with the rounds and the load beside it; the value is one of p's ratios.
inline void printRatio(const char* name, double value, const pairedRounds& p) {
  std::printf("figure %s %.2f x (median of %d paired rounds, load %.1f to %.1f)\n", name, value, p.rounds,
              p.loadBefore, p.loadAfter);
  std::fflush(stdout);
}
inline void printRatio(const char* name, const pairedRounds& p) {
  printRatio(name, p.ratio, p);
}

}  // namespace ferrow::bench
