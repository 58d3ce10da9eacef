/*
 * Runs the bounded queue through its refusals, waits, deadlines and closing, first from one thread
 * and then between threads. Calls expected to block run in std::async tasks, so the test thread
 * can see that they are still waiting, release them with a take or a close, and collect their
 * results. The last test joins two queues and a done signal in one waitSet and checks the count
 * and sum of what came through.
 */
#include "base/queue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Limit for steps that should finish promptly; a passing run does not wait this long.
constexpr auto hangBound = 5s;

TEST(BoundedQueue, FullQueueSaysNoAtOnce) {
  boundedQueue<std::unique_ptr<int>> q(2);
  EXPECT_TRUE(q.tryPut(std::make_unique<int>(1)));
  EXPECT_TRUE(q.tryPut(std::make_unique<int>(2)));
  EXPECT_FALSE(q.tryPut(std::make_unique<int>(3)));
  EXPECT_EQ(q.size(), 2u);
  // The first star opens the optional, the second the unique_ptr. Taking 1 frees one of the two
  // slots, so 4 fits in behind 2.
  EXPECT_EQ(**q.tryTake(), 1);
  EXPECT_TRUE(q.tryPut(std::make_unique<int>(4)));
  EXPECT_EQ(**q.take(), 2);
  EXPECT_EQ(**q.take(), 4);
  EXPECT_FALSE(q.tryTake());
  EXPECT_FALSE(q.takeUntil(clock::now() + 20ms));
}

TEST(BoundedQueue, PutWaitsForRoom) {
  boundedQueue<int> q(1);
  ASSERT_TRUE(q.put(1));
  auto producer = std::async(std::launch::async, [&] { return q.put(2); });
  // Still pending after 50ms because item 1 fills the only slot; the take below frees it.
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(q.take(), 1);
  ASSERT_EQ(producer.wait_for(hangBound), std::future_status::ready);
  EXPECT_TRUE(producer.get());
  EXPECT_EQ(q.take(), 2);
}

TEST(BoundedQueue, PutUntilKeepsTheItemWhenItGivesUp) {
  boundedQueue<std::unique_ptr<int>> q(1);
  ASSERT_TRUE(q.tryPut(std::make_unique<int>(1)));
  auto v = std::make_unique<int>(2);
  EXPECT_FALSE(q.putUntil(v, clock::now() + 20ms));
  // A moved-from unique_ptr would be null, so this shows that the failed call did not consume the
  // item.
  ASSERT_TRUE(v);
  auto putter = std::async(std::launch::async, [&] { return q.putUntil(v, clock::now() + hangBound); });
  EXPECT_EQ(**q.take(), 1);
  ASSERT_EQ(putter.wait_for(hangBound), std::future_status::ready);
  EXPECT_TRUE(putter.get());
  EXPECT_EQ(**q.take(), 2);
  q.close();
  auto late = std::make_unique<int>(3);
  // The queue has room, but closed wins: the call returns false without waiting and leaves late
  // untouched.
  EXPECT_FALSE(q.putUntil(late, clock::now() + hangBound));
  EXPECT_TRUE(late);
}

TEST(BoundedQueue, CloseWakesWaitersAndDrains) {
  boundedQueue<int> empty(1), full(1);
  ASSERT_TRUE(full.put(1));
  auto taker = std::async(std::launch::async, [&] { return empty.take(); });
  auto putter = std::async(std::launch::async, [&] { return full.put(2); });
  // Gives both tasks time to block. One that starts late finds its queue closed and returns the
  // same result.
  std::this_thread::sleep_for(50ms);
  empty.close();
  full.close();
  ASSERT_EQ(taker.wait_for(hangBound), std::future_status::ready);
  ASSERT_EQ(putter.wait_for(hangBound), std::future_status::ready);
  EXPECT_EQ(taker.get(), std::nullopt);
  EXPECT_FALSE(putter.get());
  // What was queued before the close is still delivered, then nothing.
  EXPECT_FALSE(full.tryPut(3));
  EXPECT_EQ(full.take(), 1);
  EXPECT_EQ(full.take(), std::nullopt);
  EXPECT_TRUE(full.isClosed());
}

TEST(BoundedQueue, NothingLostBetweenThreads) {
  constexpr int n = 50000;
  boundedQueue<int> a(16), b(4);
  doneSignal done;
  auto producer = std::async(std::launch::async, [&] {
    // Multiples of 3 go to b and the rest to a: 16666 and 33334 items. The small capacities make
    // the producer depend on the consumer for room.
    for (int i = 1; i <= n; ++i) ASSERT_TRUE((i % 3 ? a : b).put(i));
    done.close();
  });
  waitSet ws{&a, &b, &done};
  long long sum = 0;
  int count = 0;
  for (bool finished = false; !finished;) {
    switch (ws.wait()) {
      case 0:
        // Neither queue is closed and this thread is the only consumer, so a ready queue still
        // holds an item and the optional has a value.
        sum += *a.tryTake();
        ++count;
        break;
      case 1:
        sum += *b.tryTake();
        ++count;
        break;
      case 2:
        // Done may win the draw while items are still queued: drain them.
        while (auto v = a.tryTake()) sum += *v, ++count;
        while (auto v = b.tryTake()) sum += *v, ++count;
        finished = true;
        break;
    }
  }
  producer.get();
  EXPECT_EQ(count, n);
  // The cast comes before the multiplication because 50000 * 50001 is 2500050000, too large for a
  // 32-bit int.
  EXPECT_EQ(sum, static_cast<long long>(n) * (n + 1) / 2);
}

}  // namespace
}  // namespace ferrow
