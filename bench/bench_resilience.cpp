// Outages between two computers of the system bed that share a LAN and a tailnet, each measured in
// several rounds (each on a fresh bed) and reported as the median, with every round and the load
// average printed beside it:
// - route_switch_ms: A's LAN cut with nftables, until a text copied on B arrives on A again;
// - adapter_down_to_clip_ms: A's LAN adapter taken down, until a text copied on A arrives on B;
// - lan_back_to_move_ms: the cut LAN mended under the tailnet session the cut left, until the
//   device dialog shows the session on the LAN again;
// - wake_to_clip_ms: A held up past the read deadline (SIGSTOP, as a sleep looks to B), from its
//   wake until a text copied on B right then arrives on A;
// - reconnect_after_restart: A killed, from its start again until a text copied on B arrives on A;
// - outage_clips_lost: A's LAN cut and a text copied on A into the dead link, nothing copied after
//   it: the rounds in which it never reached B (the outage rule owes it to B).
// Names on the command line run only those figures.
#include <sys/sysinfo.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/bedmain.h"
#include "tests/system/lan.h"
#include "tests/system/run.h"
#include "tests/system/systemtail.h"
#include "tests/system/user.h"

using namespace ferrow;
using namespace ferrow::bed;
using ferrow::bench::must;
using namespace std::chrono_literals;

namespace {

constexpr int rounds = 3;
constexpr const char* code = "1234";
// Past the frame stream's 90-second read deadline; longer changes nothing.
constexpr auto freeze = 95s;

double ms(steady::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Two computers whose tailnet session moved to the LAN.
struct pairOnLAN {
  pairOnLAN() {
    bed = must(testBed::make(FERROW_APP), "bed");
    a = must(bed->add("a", code), "computer a");
    b = must(bed->add("b", code), "computer b");
    must(meetOverTailnet(tail, *a, *b), "tailnet session");
    if (!devicesShow(*a, b->ip, onLAN, 10s)) bench::bedFailed("the session did not move to the LAN");
    must(carry(*b, *a, freshText("before"), 5s), "text on the LAN");
  }
  void inA(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", a->netns()});
    if (ran r = run(argv); !r.ok()) bench::bedFailed(r.out);
  }
  std::unique_ptr<testBed> bed;
  systemTailnet tail;
  computer* a = nullptr;
  computer* b = nullptr;
};

// From `from` until a text copied on `source` arrives on `sink`: a fresh text every 250 ms, since
// one copied while a dead session still stands may be superseded by the next.
double untilClip(computer& source, computer& sink, steady::time_point from, steady::duration within) {
  std::vector<std::string> sent;
  while (steady::now() - from < within) {
    sent.push_back(freshText("clip"));
    must(source.desk().copy(sent.back()), "copy");
    auto arrived = [&] {
      auto got = sink.desk().paste();
      return got && std::find(sent.begin(), sent.end(), *got) != sent.end();
    };
    if (waitFor(arrived, 250ms, 5ms)) return ms(steady::now() - from);
  }
  bench::bedFailed("no text arrived within the bound");
}

struct figure {
  const char* name;
  const char* unit;
  std::function<double()> round;
  bool counted = false;  // the figure is the rounds' sum, not their median
};

std::vector<std::string> only;

void report(const figure& f) {
  if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) return;
  std::vector<double> values;
  for (int r = 0; r < rounds; ++r) {
    values.push_back(f.round());
    double load[3] = {};
    if (::getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("round %s %d %.0f %s (load %.2f)\n", f.name, r + 1, values.back(), f.unit, load[0]);
    std::fflush(stdout);
  }
  std::sort(values.begin(), values.end());
  double value = f.counted ? std::accumulate(values.begin(), values.end(), 0.0) : values[values.size() / 2];
  std::printf("figure %s %.0f %s\n", f.name, value, f.unit);
  std::fflush(stdout);
}

int measure() {
  if (program("nft").empty()) bench::bedFailed("nft is not installed (scripts/install-deps)");
  report({"route_switch_ms", "ms", [] {
            pairOnLAN p;
            auto cut = steady::now();
            must(cutAdapter(p.a->netns(), "eth0"), "cut");
            return untilClip(*p.b, *p.a, cut, 240s);
          }});
  report({"adapter_down_to_clip_ms", "ms", [] {
            pairOnLAN p;
            auto down = steady::now();
            p.inA({"ip", "link", "set", "eth0", "down"});
            return untilClip(*p.a, *p.b, down, 120s);
          }});
  report({"lan_back_to_move_ms", "ms", [] {
            pairOnLAN p;
            must(cutAdapter(p.a->netns(), "eth0"), "cut");
            must(carry(*p.b, *p.a, freshText("over the tailnet"), 60s), "text over the tailnet");
            if (!devicesShow(*p.a, p.tail.address(*p.b), onTailnet, 10s))
              bench::bedFailed("the session is not on the tailnet");
            must(mendAdapter(p.a->netns()), "mend");
            auto mended = steady::now();
            if (!devicesShow(*p.a, p.b->ip, onLAN, 60s))
              bench::bedFailed("the session did not move to the LAN");
            return ms(steady::now() - mended);
          }});
  report({"wake_to_clip_ms", "ms", [] {
            pairOnLAN p;
            p.a->signal(SIGSTOP);
            std::this_thread::sleep_for(freeze);
            p.a->signal(SIGCONT);
            return untilClip(*p.b, *p.a, steady::now(), 120s);
          }});
  report({"reconnect_after_restart", "ms", [] {
            pairOnLAN p;
            p.a->kill();
            auto start = steady::now();
            must(p.a->start(), "start again");
            return untilClip(*p.b, *p.a, start, 120s);
          }});
  report({"outage_clips_lost", "texts",
          [] {
            pairOnLAN p;
            must(cutAdapter(p.a->netns(), "eth0"), "cut");
            std::string owed = freshText("into the cut");
            must(p.a->desk().copy(owed), "copy into the cut");
            return waitFor([&] { return p.b->desk().paste() == owed; }, 120s, 5ms) ? 0.0 : 1.0;
          },
          true});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  only.assign(argv + 1, argv + argc);
  return bench::bedMain(argc, argv, "bench_resilience", measure);
}
