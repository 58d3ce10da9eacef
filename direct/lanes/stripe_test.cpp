/*
 * Checks the striped stream over real socket pairs, with the test holding the far ends as the
 * peer. Writer tests drain far ends on threads of their own and compare what the lanes carried;
 * reader tests feed the far ends from another thread. The threads matter because a block can be
 * larger than what a socket buffers, so both sides must run at once. A drain ends only when its
 * read throws, so the near ends are closed before its result is awaited.
 */
#include "direct/lanes/stripe.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <string>

#include "base/tcp.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kib = 1024;

// Neighbouring blocks differ, so swapped ones show up: byte 0 is 0, while byte 262,144 is 64,
// because i * 131 is 0 modulo 256 there and i / 4096 is 64.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return s;
}

// Two lanes as socket pairs: the near ends for a writer or reader, the far ends for the test.
struct lanePair {
  laneSet near, far;
  lanePair() {
    for (std::size_t i = 0; i < 2; ++i) {
      auto [a, b] = socketPair();
      near.lane[i] = a;
      far.lane[i] = b;
    }
  }
  // Everything lane i carries until the writer's side is closed.
  std::future<std::string> drain(std::size_t i) {
    return std::async(std::launch::async, [c = far.lane[i]] {
      std::string got;
      char buf[65536];
      try {
        for (;;) got.append(buf, c->readSome(buf, sizeof buf));
      } catch (const abortError&) {
      }
      return got;
    });
  }
};

struct splitCase {
  std::size_t size;
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // lane and length, in order
};

class striping : public testing::TestWithParam<splitCase> {};

TEST_P(striping, blocksAlternateBetweenTheLanes) {
  const splitCase& c = GetParam();
  lanePair p;
  auto lane0 = p.drain(0), lane1 = p.drain(1);
  std::string data = pattern(c.size);
  {
    dualWriter w(p.near, 5s);
    // Odd pieces, so that blocks fill across several writes.
    for (std::size_t at = 0; at < data.size(); at += 100'003)
      w.writeAll(data.data() + at, std::min<std::size_t>(100'003, data.size() - at));
    w.finish();
    // A short last block counts too, but no empty one is added: 512 KiB gives 2 and no data gives
    // 0.
    EXPECT_EQ(w.blocks(), static_cast<int64_t>(c.blocks.size()));
  }
  p.near.close();
  std::string expected[2];
  std::size_t at = 0;
  for (auto [lane, n] : c.blocks) {
    expected[lane] += data.substr(at, n);
    at += n;
  }
  // Checks the table row itself, since substr silently shortens a length that runs past the data.
  ASSERT_EQ(at, c.size);
  EXPECT_TRUE(lane0.get() == expected[0]);
  EXPECT_TRUE(lane1.get() == expected[1]);
}

INSTANTIATE_TEST_SUITE_P(
    dualWriter, striping,
    testing::Values(
        splitCase{600 * kib, {{0, 256 * kib}, {1, 256 * kib}, {0, 88 * kib}}},
        splitCase{512 * kib, {{0, 256 * kib}, {1, 256 * kib}}}, splitCase{1, {{0, 1}}}, splitCase{0, {}},
        splitCase{5 * 256 * kib + 7,
                  {{0, 256 * kib}, {1, 256 * kib}, {0, 256 * kib}, {1, 256 * kib}, {0, 256 * kib}, {1, 7}}}));

TEST(dualReader, neverReadsAcrossTheEndOfABlock) {
  lanePair p;
  // Lane 0 carries a full block of 'a', lane 1 one of 'b'; both are there before the reads.
  std::string a(laneBlock, 'a'), b(laneBlock, 'b');
  auto fill = std::async(std::launch::async, [&] {
    p.far.lane[0]->writeAll(a.data(), a.size());
    p.far.lane[1]->writeAll(b.data(), b.size());
  });
  dualReader r(p.near, 5s);
  std::string buf(1 << 20, '\0');
  while (r.offset() < 250'000) r.readSome(buf.data(), static_cast<std::size_t>(250'000 - r.offset()));
  ASSERT_EQ(r.offset(), 250'000);
  // 12,144 bytes of the block are left here. The buffer offers 1 MiB, so it is the reader, not the
  // caller, that has to stop at the block's end.
  while (r.offset() < static_cast<int64_t>(laneBlock)) {
    int64_t before = r.offset();
    std::size_t got = r.readSome(buf.data(), buf.size());
    EXPECT_LE(got, laneBlock - static_cast<std::size_t>(before));
    EXPECT_EQ(std::string(buf.data(), got), std::string(got, 'a'));
  }
  EXPECT_EQ(r.offset(), static_cast<int64_t>(laneBlock));
  std::size_t got = r.readSome(buf.data(), buf.size());
  EXPECT_EQ(std::string(buf.data(), got), std::string(got, 'b'));
  fill.get();
}

TEST(dualReader, readsBackWhatTheWriterStriped) {
  lanePair p;
  std::string data = pattern(3 * laneBlock + 12'345);
  auto written = std::async(std::launch::async, [&] {
    dualWriter w(laneSet{{p.far.lane[0], p.far.lane[1]}}, 5s);
    w.writeAll(data.data(), data.size());
    w.finish();
  });
  dualReader r(p.near, 5s);
  std::string got(data.size(), '\0');
  r.readFull(got.data(), got.size());
  written.get();
  EXPECT_TRUE(got == data);
}

TEST(dualReader, aLaneThatEndsFailsTheReadThatNeedsItOnly) {
  lanePair p;
  std::string a(laneBlock, 'a');
  auto fill = std::async(std::launch::async, [&] { p.far.lane[0]->writeAll(a.data(), a.size()); });
  p.far.lane[1]->close();
  dualReader r(p.near, 5s);
  std::string got(laneBlock, '\0');
  r.readFull(got.data(), got.size());
  EXPECT_TRUE(got == a);
  char b;
  // Offset 262,144 is where block 1 starts, so this is the first byte wanted from the closed lane.
  EXPECT_THROW(r.readSome(&b, 1), abortError);
  fill.get();
}

TEST(dualWriter, aFailedLaneFailsTheStream) {
  lanePair p;
  auto lane0 = p.drain(0);
  p.far.lane[1]->close();
  std::string data = pattern(4 * laneBlock);
  dualWriter w(p.near, 5s);
  // The lanes' tasks do the writing, so the error may surface only with a later block or in
  // finish(); hence both calls are inside.
  EXPECT_THROW(
      {
        w.writeAll(data.data(), data.size());
        w.finish();
      },
      abortError);
  // Ends the drain of lane 0, for which the future's destructor would otherwise wait.
  p.near.close();
}

TEST(dualWriter, anAbandonedWriterEndsItsStalledLanesAtOnce) {
  lanePair p;
  // Nobody reads, so both blocks stay in flight until the writer goes without finishing.
  std::string data = pattern(2 * laneBlock + 1);
  auto start = clock::now();
  {
    // The third block holds one byte and never fills, so writeAll returns without waiting for a
    // lane. The 60 s deadline is twice the limit checked below, so the deadline alone would end
    // the tasks too late.
    dualWriter w(p.near, 60s);
    w.writeAll(data.data(), data.size());
  }
  EXPECT_LT(clock::now() - start, 30s);
}

}  // namespace
}  // namespace ferrow
