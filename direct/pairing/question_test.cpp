/*
 * Plays the tick on the test thread while asks block in std::async tasks. take and the size loops
 * hold the test back until an ask has really reached the queue, so the checks do not depend on how
 * fast the tasks start.
 */
#include "direct/pairing/question.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

node named(std::string id) {
  node n;
  n.ID = std::move(id);
  return n;
}

// Waits until the queue hands out a question, the way the tick polls it.
question take(questionQueue& q) {
  for (;;) {
    if (auto x = q.next()) return *x;
    std::this_thread::sleep_for(1ms);
  }
}

TEST(questions, theTickAnswersEachAskInOrder) {
  questionQueue q;
  auto yes = std::async(std::launch::async, [&] { return q.ask(named("a")); });
  // The second ask starts only after the first was taken, which fixes the order of the two.
  question first = take(q);
  auto no = std::async(std::launch::async, [&] { return q.ask(named("b")); });
  question second = take(q);
  EXPECT_EQ(first.n.ID, "a");
  EXPECT_EQ(second.n.ID, "b");
  EXPECT_TRUE(first.reply->tryPut(true));
  EXPECT_TRUE(second.reply->tryPut(false));
  EXPECT_TRUE(yes.get());
  EXPECT_FALSE(no.get());
  EXPECT_FALSE(q.next());
}

TEST(questions, aFullQueueAndAMissingAnswerCountAsDeclined) {
  // The late ask waits 50 ms for room, far less than the second for which the eight others hold
  // their places, so it is refused while the queue is still full.
  questionQueue q({.room = 50ms, .answer = 1s});
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < int(questionMax); ++i)
    waiting.push_back(std::async(std::launch::async, [&q, i] { return q.ask(named(std::to_string(i))); }));
  while (q.size() < questionMax) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(q.ask(named("late")));
  EXPECT_EQ(q.size(), questionMax);
  for (auto& w : waiting) EXPECT_FALSE(w.get());
  // Their askers gave up: the tick is not shown questions nobody waits for.
  EXPECT_FALSE(q.next());
}

TEST(questions, anAskerWhoseConnectionWentIsDeclinedAndItsQuestionWithdrawn) {
  questionQueue q;
  std::atomic<bool> gone{false};
  auto asked = std::async(std::launch::async, [&] { return q.ask(named("a"), [&] { return gone.load(); }); });
  question shown = take(q);
  EXPECT_FALSE(shown.withdrawn());
  auto start = clock::now();
  gone = true;
  EXPECT_FALSE(asked.get());
  // The default answer wait is 75 seconds, so ending within two shows that gone ended the ask and
  // not the timeout.
  EXPECT_LT(clock::now() - start, 2s);
  EXPECT_TRUE(shown.withdrawn());
  EXPECT_FALSE(shown.reply->tryPut(true));  // a late answer goes nowhere
}

TEST(questions, closingAnswersWaitingAsksAndRefusesNewOnes) {
  questionQueue q;
  auto queued = std::async(std::launch::async, [&] { return q.ask(named("queued")); });
  auto taken = std::async(std::launch::async, [&] { return q.ask(named("taken")); });
  // Either ask may come first, so t can belong to either. The loop below then waits for the other
  // one, so that close meets one taken and one queued question.
  question t = take(q);
  while (q.size() < 1) std::this_thread::sleep_for(1ms);
  q.close();
  EXPECT_FALSE(queued.get());
  EXPECT_FALSE(taken.get());
  // A closed queue refuses at once, without the wait for room.
  EXPECT_FALSE(q.ask(named("after")));
}

}  // namespace
}  // namespace ferrow
