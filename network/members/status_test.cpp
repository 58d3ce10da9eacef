#include "network/members/status.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "network/members/standin.h"

namespace ferrow::bridge {
namespace {

using namespace std::chrono_literals;

bool running(const std::string& pidText) {
  return !pidText.empty() && std::filesystem::exists("/proc/" + std::to_string(std::stoi(pidText)));
}

TEST(BoundedBuffer, RefusesPastTheLimit) {
  boundedBuffer b;
  EXPECT_EQ(b.write(std::string(statusLimit - 1, 'a')), "");
  EXPECT_EQ(b.write("b"), "");
  EXPECT_EQ(b.write("c"), "status too long");
  EXPECT_EQ(b.size(), statusLimit);
  EXPECT_EQ(b.bytes().back(), 'b');
}

TEST(ReadStatus, RunsTheToolInItsFolderWithoutInput) {
  standinDir d;
  std::string tool = d.script("tool",
                              "printf '%s|' \"$@\"; echo; pwd; echo noise >&2\n"
                              "if read -r line; then echo got-input; fi");
  EXPECT_EQ(readStatus(deadline::within(5s), "netbird", {"status", "--json"}, {tool}),
            "status|--json|\n" + d.path().string() + "\n");
}

TEST(ReadStatus, PathRules) {
  standinDir d;
  std::string good = d.script("good", "echo ok; echo \"$0\" >> \"$D/ran\"");
  std::filesystem::create_directory(d.at("folder"));
  std::filesystem::create_directory(d.at("links"));
  std::filesystem::create_symlink(d.at("missing"), d.at("dangling"));
  std::filesystem::create_symlink(good, d.at("links/good"));
  std::string failing = d.script("failing", "echo partial; exit 3");
  std::string notExecutable = d.script("plain", "echo ok", 0644);

  struct {
    const char* name;
    std::vector<std::string> paths;
    std::string want;
    std::string ran;  // what the good tool recorded, empty when it never ran
  } cases[] = {
      {"unusable paths are passed over",
       {"", "relative/good", d.at("folder"), d.at("dangling"), d.at("nothing"), good},
       "ok\n",
       good + "\n"},
      {"a link to a program is used under its own name",
       {d.at("links/good"), good},
       "ok\n",
       d.at("links/good") + "\n"},
      {"a failing tool ends the search", {failing, good}, "", ""},
      {"a tool that cannot start ends the search", {notExecutable, good}, "", ""},
      {"no usable path", {d.at("folder"), d.at("dangling")}, "", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(d.at("ran"));
    EXPECT_EQ(readStatus(deadline::within(5s), "easytier", {}, c.paths), c.want) << c.name;
    EXPECT_EQ(d.read("ran"), c.ran) << c.name;
  }
}

TEST(ReadStatus, FailuresGiveNothing) {
  standinDir d;
  struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"non-zero exit", "echo '{}'; exit 1"},
      {"killed by a signal", "echo '{}'; kill -9 $$"},
      {"more than the limit", "head -c 2097153 /dev/zero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readStatus(deadline::within(5s), "netbird", {}, {d.script("tool", c.body)}), "") << c.name;

  // Exactly the limit is still an answer.
  EXPECT_EQ(
      readStatus(deadline::within(5s), "netbird", {}, {d.script("tool", "head -c 2097152 /dev/zero")}).size(),
      statusLimit);
}

TEST(ReadStatus, KilledWhenTheScopeEnds) {
  standinDir d;
  std::string tool = d.script("slow", "echo $$ > \"$D/pid\"; echo early; exec sleep 30");
  EXPECT_EQ(readStatus(deadline::within(300ms), "wireguard", {}, {tool}), "");
  std::string pid = d.read("pid");
  ASSERT_FALSE(pid.empty());
  // Killed and reaped before readStatus returned.
  EXPECT_FALSE(running(pid));
}

TEST(ReadStatus, OutputHeldOpenPastTheScopeIsAbandoned) {
  standinDir d;
  // The tool itself ends well, but a process it left behind keeps its output open.
  std::string tool = d.script("leaky", "echo '[]'; sleep 30 & echo $! > \"$D/pid\"; exit 0");
  auto started = clock::now();
  EXPECT_EQ(readStatus(deadline::within(300ms), "easytier", {}, {tool}), "");
  EXPECT_LT(clock::now() - started, 5s);
  std::string pid = d.read("pid");
  if (running(pid)) ::kill(std::stoi(pid), SIGKILL);
}

TEST(ReadStatus, EndedScopeStartsNothing) {
  standinDir d;
  std::string tool = d.script("tool", "echo ran > \"$D/ran\"; echo ok");
  EXPECT_EQ(readStatus(deadline{clock::now() - 1ms}, "netbird", {}, {tool}), "");
  EXPECT_FALSE(d.exists("ran"));
}

}  // namespace
}  // namespace ferrow::bridge
