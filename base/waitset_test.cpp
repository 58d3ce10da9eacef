/*
 * Exercises waitSet, waitAny, ticker and doneSignal with real threads and short sleeps. A source
 * is known by its position in the set's list, so expected results are indexes, or timedOut when
 * nothing was ready. Waits that should succeed are bounded by hangBound in places, so a lost wake
 * shows as a failure there.
 */
#include "base/waitset.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/queue.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

constexpr auto hangBound = 5s;

// The test lists these in declaration order, giving indexes 0 to 3. The ticker's hour keeps it
// from becoming ready during a case.
struct writerSources {
  boundedQueue<int> out{16}, parcels{4};
  ticker keepAlive{std::chrono::hours(1)};
  doneSignal done;
};

TEST(WaitSet, WakesForEachKindOfSource) {
  struct wakeCase {
    const char* name;
    int want;
    std::function<void(writerSources&)> make;
  };
  const std::vector<wakeCase> cases = {
      {"outgoing frame", 0, [](writerSources& s) { s.out.tryPut(1); }},
      {"parcel frame", 1, [](writerSources& s) { s.parcels.tryPut(1); }},
      {"closed queue", 0, [](writerSources& s) { s.out.close(); }},
      {"done", 3, [](writerSources& s) { s.done.close(); }},
  };
  for (const auto& c : cases) {
    writerSources s;
    waitSet ws{&s.out, &s.parcels, &s.keepAlive, &s.done};
    // Shows that nothing is ready beforehand, so the later result must come from make.
    EXPECT_EQ(ws.wait(clock::now() + 10ms), waitSet::timedOut) << c.name;
    // From another thread, while the consumer waits.
    auto waiter = std::async(std::launch::async, [&] { return ws.wait(); });
    std::this_thread::sleep_for(30ms);
    c.make(s);
    ASSERT_EQ(waiter.wait_for(hangBound), std::future_status::ready) << c.name;
    EXPECT_EQ(waiter.get(), c.want) << c.name;
  }
}

TEST(WaitSet, TickerIsASourceAndDropsMissedTicks) {
  boundedQueue<int> q(1);
  auto start = clock::now();
  ticker t(40ms, start);
  waitSet ws{&q, &t};
  EXPECT_EQ(ws.wait(start + hangBound), 1);
  EXPECT_GE(clock::now() - start, 40ms);
  EXPECT_TRUE(t.take());
  EXPECT_FALSE(t.take());
  // The first take, just after 40 ms, left the next tick near 80. At about 240 one tick is due,
  // and taking it moves the next to a full period later, so the missed ones never appear.
  std::this_thread::sleep_for(200ms);  // several periods pass
  EXPECT_TRUE(t.ready());
  EXPECT_TRUE(t.take());
  EXPECT_FALSE(t.ready());
}

TEST(WaitSet, ChoosesAtRandomAmongReadySources) {
  boundedQueue<int> a(4), b(4);
  doneSignal done;
  waitSet ws{&a, &b, &done};
  int chosen[3] = {};
  for (int round = 0; round < 200; ++round) {
    a.tryPut(round);
    b.tryPut(round);
    int i = ws.wait();
    ASSERT_GE(i, 0);
    ++chosen[i];
    // Emptying both queues, whichever was chosen, starts each round with the same two sources
    // ready.
    a.tryTake();
    b.tryTake();
  }
  EXPECT_GT(chosen[0], 0);
  EXPECT_GT(chosen[1], 0);
  EXPECT_EQ(chosen[2], 0);

  // With done closed too, done is picked sometimes but not always.
  done.close();
  // With two ready sources and an even choice, 200 rounds that all go one way are practically
  // impossible.
  int doneCount = 0;
  for (int round = 0; round < 200; ++round) {
    a.tryPut(round);
    if (ws.wait() == 2) ++doneCount;
    a.tryTake();
  }
  EXPECT_GT(doneCount, 0);
  EXPECT_LT(doneCount, 200);
}

TEST(WaitSet, WaitAnyAndDoneSignal) {
  doneSignal d1, d2;
  EXPECT_EQ(waitAny({&d1, &d2}, clock::now() + 10ms), waitSet::timedOut);
  EXPECT_FALSE(d1.waitUntil(clock::now() + 10ms));
  auto closer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    d2.close();
    d2.close();  // once is what counts
  });
  EXPECT_EQ(waitAny({&d1, &d2}), 1);
  d2.wait();
  EXPECT_TRUE(d2.isClosed());
  EXPECT_FALSE(d1.isClosed());
  closer.get();
}

}  // namespace
}  // namespace ferrow
