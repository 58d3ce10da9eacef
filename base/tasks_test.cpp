/*
 * Checks that a group joins nested tasks, refuses work after close, and survives a task that ends
 * in abortError. In builds that abort on bugs, it also checks that another exception kills the
 * process with the task's name in the message.
 */
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/error.h"

namespace ferrow {
namespace {

TEST(taskGroup, joinsWhatItStartedAndWhatThoseStartAndRefusesOnceClosed) {
  std::atomic<int> ran{0};
  taskGroup g;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(g.spawn("count", [&] {
      ++ran;
      // A task may start another while the group joins.
      g.spawn("nested", [&] {
        // The delay makes it likely that join has to wait for nested tasks as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++ran;
      });
    }));
  g.join();
  // 20 outer tasks and one nested task from each make 40.
  EXPECT_EQ(ran.load(), 40);
  g.close();
  EXPECT_TRUE(g.closed());
  EXPECT_FALSE(g.spawn("late", [&] { ++ran; }));
  g.join();
  EXPECT_EQ(ran.load(), 40);
}

TEST(taskGroup, aNetworkFailureEndsOnlyItsTask) {
  std::atomic<bool> after{false};
  taskGroup g;
  g.spawn("dial", [] { throw abortError("gone", std::make_error_code(std::errc::connection_reset)); });
  g.join();
  g.spawn("next", [&] { after = true; });
  g.join();
  EXPECT_TRUE(after.load());
}

#ifdef FERROW_ABORT_ON_BUG
TEST(taskGroupDeathTest, aBrokenInvariantOfOursIsFatalInTheTestBuild) {
  // This style runs the test binary afresh for the child process, which suits code that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        taskGroup g;
        g.spawn("loop", [] { throw std::logic_error("queue closed twice"); });
        g.join();
      },
      "internal error in loop: queue closed twice");
}
#endif

}  // namespace
}  // namespace ferrow
