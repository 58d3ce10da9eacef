// Paths between two computers of the system bed. The switch from the LAN to the tailnet: two
// computers whose tailnet session moved to the LAN lose the LAN, and the time runs until a text
// copied on one arrives on the other again. And a 1 GiB paste between two paired computers joined
// only by a long link (30 ms each way, 839 Mbit/s), against two plain TCP streams across the same
// link in paired rounds of the same run; with dual lanes on at both ends, against both.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include "bench/bedmain.h"
#include "bench/bedpaste.h"
#include "bench/figures.h"
#include "tests/system/link.h"
#include "tests/system/systemtail.h"
#include "tests/system/user.h"

using namespace ferrow;
using namespace ferrow::bed;
using ferrow::bench::must;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int rounds = 3;
constexpr int64_t gib = int64_t{1} << 30;
constexpr const char* code = "1234";

double seconds(steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

// From the cut of A's LAN until a text copied on B arrives on A over the tailnet. B copies a fresh
// text every 250 ms, since one copied while the dead session still stands is lost with it.
double routeSwitch() {
  auto bed = must(testBed::make(FERROW_APP), "bed");
  systemTailnet tail;
  computer* a = must(bed->add("a", code), "computer a");
  computer* b = must(bed->add("b", code), "computer b");
  must(meetOverTailnet(tail, *a, *b), "tailnet session");
  if (!devicesShow(*a, b->ip, onLAN, 10s)) bench::bedFailed("the session did not move to the LAN");
  must(carry(*b, *a, freshText("before the cut"), 5s), "text on the LAN");
  auto cut = steady::now();
  must(cutAdapter(a->netns(), "eth0"), "cut");
  std::set<std::string> sent;
  while (steady::now() - cut < 240s) {
    std::string text = freshText("after the cut");
    must(b->desk().copy(text), "copy");
    sent.insert(text);
    auto arrived = [&] {
      auto got = a->desk().paste();
      return got && sent.contains(*got);
    };
    if (waitFor(arrived, 250ms, 5ms)) return seconds(steady::now() - cut);
  }
  bench::bedFailed("no text arrived over the tailnet within 240 s of the cut");
}

void writeRandom(const fs::path& p, int64_t n) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) bench::bedFailed("cannot create " + p.string());
  std::mt19937_64 rng(42);
  std::vector<uint64_t> buf(1 << 14);
  for (int64_t left = n; left > 0; left -= static_cast<int64_t>(buf.size() * 8)) {
    for (auto& w : buf) w = rng();
    if (::write(fd, buf.data(), buf.size() * 8) != static_cast<ssize_t>(buf.size() * 8))
      bench::bedFailed("cannot write " + p.string());
  }
  ::close(fd);
}

// Two paired computers joined only by the long link: their LAN is cut before they start, and A
// pairs with B by B's address on the link.
class linkedPair {
 public:
  linkedPair(const fs::path& dir, bool dual) {
    bed_ = must(testBed::make(FERROW_APP), "bed");
    a_ = must(bed_->add("a", code), "computer a");
    b_ = must(bed_->add("b", code), "computer b");
    for (computer* c : {a_, b_}) {
      must(cutAdapter(c->netns(), "eth0"), "cut the LAN");
      fs::create_directories(c->config());
      std::ofstream(c->config() / "desktop.json") << (dual ? "{\"Dual\": true}\n" : "{\"Dual\": false}\n");
    }
    link_ = must(delayedLink::make(dir, a_->netns(), b_->netns()), "link");
    for (computer* c : {a_, b_}) must(c->start(), "start");
    must(pair(*a_, *b_, link_->address(1)), "pairing over the link");
  }

  // From the press of Ctrl+V on B until the file copied on A lies whole in dest.
  bench::bedPasted paste(const fs::path& file, const fs::path& dest) {
    return must(bench::pasteOnBed(*a_, *b_, file, dest), "paste");
  }

  const delayedLink& link() const { return *link_; }

 private:
  std::unique_ptr<testBed> bed_;
  computer* a_ = nullptr;
  computer* b_ = nullptr;
  std::unique_ptr<delayedLink> link_;
};

double gbits(int64_t bytes, double s) {
  return static_cast<double>(bytes) * 8 / s / 1e9;
}

int measure() {
  if (program("nft").empty()) bench::bedFailed("nft is not installed (scripts/install-deps)");
  double switched = 1e9;
  for (int r = 0; r < rounds; ++r) switched = std::min(switched, routeSwitch());
  std::printf("figure route_switch_ms %.0f ms\n", switched * 1000);
  std::fflush(stdout);

  if (std::string why = delayedLink::unavailable(); !why.empty()) {
    std::printf("bench_paths: the long link is unavailable: %s\n", why.c_str());
    return 0;
  }
  const char* where = std::getenv("FERROW_BENCH_DIR");
  fs::path dir = (where ? fs::path(where) : fs::path("/dev/shm")) / "ferrow-bench-paths";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path file = dir / "big.bin";
  writeRandom(file, gib);

  // Each paste against two streams across the same link in turn; one lane's and the lanes' ratios
  // to them give the lanes' gain over one lane.
  bench::pairedRounds one, two;
  std::vector<double> oneStream;
  bool striped = true;
  {
    linkedPair p(dir, false);
    one = bench::alternate(
        rounds, [&] { return p.paste(file, dir / "dest").seconds; },
        [&] { return must(plainStreams(p.link(), gib, 2), "two streams"); });
    for (int r = 0; r < rounds; ++r) oneStream.push_back(must(plainStreams(p.link(), gib, 1), "one stream"));
  }
  std::printf("figure one_stream %.3f Gbit/s\n", gbits(gib, bench::median(oneStream)));
  std::printf("figure two_streams %.3f Gbit/s\n", gbits(gib, one.baseline));
  std::printf("figure one_lane %.3f Gbit/s\n", gbits(gib, one.product));
  std::fflush(stdout);
  {
    linkedPair p(dir, true);
    two = bench::alternate(
        rounds,
        [&] {
          auto got = p.paste(file, dir / "dest");
          striped &= got.lanes;
          return got.seconds;
        },
        [&] { return must(plainStreams(p.link(), gib, 2), "two streams"); });
  }
  if (striped) {
    std::printf("figure lanes %.3f Gbit/s\n", gbits(gib, two.product));
    bench::printRatio("lanes_vs_two_streams", two);
    std::printf(
        "figure lanes_vs_one_lane %.2f x (over the paired medians against two streams, %d rounds each)\n",
        two.ratio / one.ratio, rounds);
  } else {
    std::printf(
        "bench_paths: with Dual on at both ends the paste ran in the session's stream, not on two lanes\n");
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::bedMain(argc, argv, "bench_paths", measure);
}
