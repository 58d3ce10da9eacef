// From a text copied on one computer of the system bed until xclip on the paired computer reads
// it, over the bed's LAN, with both computers running the real Ferrow; and how long a restarted
// computer takes until its first clip from the other is applied.

#include <algorithm>
#include <cstdio>
#include <set>

#include "bench/bedmain.h"
#include "bench/figures.h"
#include "tests/system/bed.h"
#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

constexpr int warmUp = 5;
constexpr int copies = 50;
constexpr auto arrival = 5s;
constexpr auto reconnectLimit = 60s;
// A user copying again and again until the restarted computer takes it.
constexpr auto copyEvery = 250ms;
constexpr int restarts = 2;

using bench::ms;
using bench::percentile;

// Restarts b and copies on a until b takes one of the copies: the seconds from the restart.
result<double> reconnect(computer& a, computer& b) {
  b.stop();
  auto restarted = steady::now();
  if (auto r = b.start(); !r) return r.err();
  std::set<std::string> sent;
  while (steady::now() - restarted < reconnectLimit) {
    std::string text = freshText("after restart");
    if (auto r = a.desk().copy(text); !r) return r.err();
    sent.insert(text);
    for (auto next = steady::now() + copyEvery; steady::now() < next; std::this_thread::sleep_for(5ms)) {
      auto got = b.desk().paste();
      if (got && sent.count(*got)) return ms(steady::now() - restarted) / 1000;
    }
  }
  return error{"the restarted computer took no clip within a minute", {}, {}};
}

int fail(const std::string& why) {
  std::fprintf(stderr, "bench_copy_to_paste: %s\n", why.c_str());
  return 1;
}

int measure() {
  auto bed = testBed::make(FERROW_APP);
  if (!bed) return fail(bed.err().text);
  auto a = (*bed)->add("a", "1234"), b = (*bed)->add("b", "1234");
  if (!a || !b) return fail((a ? b.err() : a.err()).text);
  for (computer* c : {*a, *b})
    if (auto r = c->start(); !r) return fail(r.err().text);
  if (auto r = pair(**a, **b); !r) return fail(r.err().text);

  std::vector<double> times;
  for (int i = 0; i < warmUp + copies; ++i) {
    auto t = carry(**a, **b, freshText("bench"), arrival);
    if (!t) return fail(t.err().text);
    if (i >= warmUp) times.push_back(ms(*t));
  }
  std::sort(times.begin(), times.end());
  std::printf("figure copy_to_paste_p50 %.1f ms\n", percentile(times, 50));
  std::printf("figure copy_to_paste_p95 %.1f ms\n", percentile(times, 95));
  std::fflush(stdout);

  // The reconnecting side dials on a pass every 12 seconds, so the wait depends on where in that
  // cycle the restart falls. The second restart follows the first's reconnect at once, just after
  // such a pass: close to the longest wait. The figure is the slower of the two.
  double slowest = 0;
  for (int round = 0; round < restarts; ++round) {
    auto t = reconnect(**a, **b);
    if (!t) return fail(t.err().text);
    std::printf("bench_copy_to_paste: restart %d took %.2f s\n", round + 1, *t);
    slowest = std::max(slowest, *t);
  }
  std::printf("figure reconnect_after_restart %.2f s\n", slowest);
  return 0;
}

}  // namespace
}  // namespace ferrow::bed

int main(int argc, char** argv) {
  return ferrow::bench::bedMain(argc, argv, "bench_copy_to_paste", ferrow::bed::measure);
}
