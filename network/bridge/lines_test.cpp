/*
 * Checks how lineReader cuts a byte stream into lines, when it gives up, and which variables
 * cleanEnvironment removes. The line cases go through linesOf, which feeds a real pipe and
 * collects lines until next returns nothing.
 */
#include "network/bridge/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "network/bridge/environment.h"

namespace ferrow::bridge {
namespace {

std::vector<std::string> linesOf(const std::string& input) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Fed from a second thread because an input larger than the pipe's buffer would block the write
  // before anyone reads.
  std::jthread feed([&] {
    std::size_t at = 0;
    while (at < input.size()) {
      ssize_t n = ::write(p[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  lineReader r(p[0]);
  embedded::context ctx;
  std::vector<std::string> out;
  while (auto l = r.next(ctx)) out.push_back(*l);
  // What is left unread after a too-long line is drained so the feeder can finish.
  char sink[4096];
  while (::read(p[0], sink, sizeof sink) > 0) {
  }
  feed.join();
  ::close(p[0]);
  return out;
}

TEST(Lines, SplitsAndLimits) {
  // Exactly lineLimit bytes, the longest line still returned. One byte more ends the reading for
  // good, so "after" is missing from those results.
  std::string longest(lineLimit, 'x');
  struct {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"stop\n", {"stop"}},
      {"select ab\r\nselect \n\n", {"select ab", "select ", ""}},
      {"one\ntwo", {"one", "two"}},
      {"carriage\r\rx\n", {"carriage\r\rx"}},
      {longest + "\nafter\n", {longest, "after"}},
      // The carriage return counts towards the limit.
      {longest + "\r\nafter\n", {}},
      {"first\n" + longest + "y\nafter\n", {"first"}},
      {"first\n" + longest + "y", {"first"}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.input), c.lines) << c.input.substr(0, 40);
}

TEST(Lines, CancellationStopsTheWait) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  lineReader r(p[0]);
  embedded::context ctx;
  // The write end stays open and silent, so only the cancelled context can end the wait.
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  EXPECT_EQ(r.next(ctx), std::nullopt);
  later.join();
  ::close(p[0]);
  ::close(p[1]);
}

TEST(Environment, NodeVariablesGoInAnyCase) {
  // The prefix counts with its underscore and only at the start of the name: "TSX" and
  // "MY_TS_VALUE" stay.
  struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"TS_AUTHKEY", true},   {"ts_authkey", true}, {"Ts_Debug", true}, {"TSNET_FORCE_LOGIN", true},
      {"tsnet_x", true},      {"TS", false},        {"TSX", false},     {"TSNET", false},
      {"MY_TS_VALUE", false}, {"PATH_TS_", false},
  };
  for (const auto& c : cases) ::setenv(c.name, "1", 1);
  cleanEnvironment();
  for (const auto& c : cases) {
    EXPECT_EQ(::getenv(c.name) == nullptr, c.removed) << c.name;
    ::unsetenv(c.name);
  }
}

}  // namespace
}  // namespace ferrow::bridge
