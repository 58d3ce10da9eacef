#include "base/timed.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/memconn.h"
#include "base/tcp.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

TEST(Timed, SetsTheDeadlineOfEachCall) {
  auto m = std::make_shared<memoryConn>("abcdef", 2);
  timed t(m);
  constexpr auto none = clock::time_point::max();

  auto before = clock::now();
  char buf[6];
  t.readFull(buf, 6);  // three reads of two bytes
  auto after = clock::now();
  EXPECT_GE(m->readDeadline(), before + timedReadDeadline);
  EXPECT_LE(m->readDeadline(), after + timedReadDeadline);
  EXPECT_EQ(m->writeDeadline(), none);

  before = clock::now();
  t.writeAll("x", 1);
  after = clock::now();
  EXPECT_GE(m->writeDeadline(), before + timedWriteDeadline);
  EXPECT_LE(m->writeDeadline(), after + timedWriteDeadline);
  EXPECT_EQ(m->written(), "x");

  // Explicit calls pass straight through.
  auto at = clock::now() + 5s;
  t.setReadDeadline(at);
  EXPECT_EQ(m->readDeadline(), at);
  t.setDeadline(none);
  EXPECT_EQ(m->readDeadline(), none);
  EXPECT_EQ(m->writeDeadline(), none);
  t.close();
  EXPECT_TRUE(m->closed());
}

TEST(Timed, RenewsWhileDataFlowsAndFailsWhenSilent) {
  auto [a, b] = socketPair();
  // Short durations stand in for 90 s: the peer sends a byte every 50 ms for well over the
  // deadline in total, so only a renewed deadline lets every read through.
  timed t(b, 400ms, 400ms);
  auto sender = std::async(std::launch::async, [a = a] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(50ms);
      a->writeAll("k", 1);
    }
  });
  auto start = clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.readU8(), 'k');
  EXPECT_GT(clock::now() - start, 400ms);
  sender.get();
  try {
    t.readU8();
    ADD_FAILURE() << "a silent peer must time out";
  } catch (const abortError& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::timed_out));
  }
  EXPECT_EQ(t.remoteAddr(), b->remoteAddr());
}

}  // namespace
}  // namespace ferrow
