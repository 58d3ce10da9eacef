#include "base/beside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace ferrow {
namespace {

// Started or not, the work runs once and every caller, however many at once, gets its one result.
TEST(beside, runsOnceAndEveryCallerGetsTheResult) {
  for (bool started : {false, true}) {
    std::atomic<int> runs{0};
    beside<int> work([&](std::stop_token) { return 40 + ++runs; });
    if (started) work.start();
    work.start();  // a second start changes nothing
    std::vector<int> got(4);
    {
      std::vector<std::jthread> callers;
      for (int& g : got) callers.emplace_back([&] { g = work.get(); });
    }
    EXPECT_EQ(got, std::vector<int>(4, 41)) << started;
    EXPECT_EQ(work.get(), 41) << started;
    EXPECT_EQ(runs.load(), 1) << started;
  }
}

// A failure of the work, on its thread or in the caller, is rethrown to every caller as it was.
TEST(beside, failureOfTheWorkReachesEveryCaller) {
  for (bool started : {false, true}) {
    beside<void> work(
        [](std::stop_token) { throw abortError("disk gone", std::make_error_code(std::errc::io_error)); });
    if (started) work.start();
    for (int i = 0; i < 2; ++i) {
      try {
        work.get();
        ADD_FAILURE() << started << ": no failure";
      } catch (const abortError& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error)) << started;
        EXPECT_STREQ(e.what(), "disk gone") << started;
      }
    }
  }
}

// Destroyed while its work waits for a mark that never moves, it stops the work and joins it.
TEST(beside, destroyedWhileBlockedStopsAndJoins) {
  fillMark mark;
  std::atomic<bool> stopped{false};
  {
    beside<void> work([&](std::stop_token stop) { stopped = !mark.waitBeyond(0, stop); });
    work.start();
  }
  EXPECT_TRUE(stopped.load());
}

// The follower sees the mark only once it has moved past what it has seen, and in the order it moved.
TEST(fillMark, followerSeesEachMoveInOrder) {
  fillMark mark;
  std::vector<std::size_t> seen;  // the follower's until it is joined
  std::atomic<std::size_t> moved{0}, followed{0};
  std::jthread follower([&](std::stop_token stop) {
    for (std::size_t at = 0; at < 3;) {
      auto upto = mark.waitBeyond(at, stop);
      if (!upto) return;
      EXPECT_LE(*upto, moved.load());  // never ahead of the filler
      seen.push_back(at = *upto);
      followed = seen.size();
    }
  });
  for (std::size_t i = 1; i <= 3; ++i) {
    moved = i;
    mark.advance(i);
    while (followed < i) std::this_thread::yield();
  }
  follower.join();
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));
}

// The hasher follows the filler: bytes beyond the mark are not yet the final ones, so a hasher
// that ran ahead would hash the placeholders.
TEST(hashBehind, hashesOnlyWhatIsFilled) {
  constexpr std::size_t piece = 64 << 10, pieces = 16;
  std::string want(piece * pieces, '\0');
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i * 131 + 7);
  std::string buf(want.size(), 'x');
  hashBehind hash(buf.data(), buf.size());
  for (std::size_t i = 0; i < pieces; ++i) {
    std::memcpy(buf.data() + i * piece, want.data() + i * piece, piece);
    hash.filled((i + 1) * piece);
    std::this_thread::yield();
  }
  EXPECT_EQ(hash.finish(), sha256(want));
}

// Faulting pages in never changes what they hold, also under a writer that is filling them.
TEST(pageAhead, leavesTheBytesAsWritten) {
  constexpr std::size_t n = 16 << 20;
  std::unique_ptr<char[]> fresh(new char[n]);
  char* const p = fresh.get();
  {
    pageAhead pages(p, n);
    for (std::size_t i = 0; i < n; i += 4096) p[i] = static_cast<char>(i >> 12);
  }
  for (std::size_t i = 0; i < n; i += 4096) ASSERT_EQ(p[i], static_cast<char>(i >> 12)) << i;
}

}  // namespace
}  // namespace ferrow
