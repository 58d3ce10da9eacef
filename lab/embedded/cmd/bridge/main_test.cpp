// Runs the built FerrowNetwork the way Ferrow does.
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

// A status of -1 means that the program could not be started through popen or did not exit
// normally.
struct outcome {
  int status = -1;
  std::string out;
};

// The command goes through a shell: the quotes keep a path with spaces in one piece, while args is
// split into words. Standard error is dropped, so out holds standard output alone.
outcome run(const std::string& args) {
  outcome o;
  std::string cmd = std::string("'") + FERROW_NETWORK + "' " + args + " 2>/dev/null </dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int st = ::pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

TEST(FerrowNetwork, LocalPeersPrintsOneArray) {
  outcome o = run("--local-peers");
  EXPECT_EQ(o.status, 0);
  ASSERT_FALSE(o.out.empty());
  EXPECT_EQ(o.out.back(), '\n');
  // The first line feed is also the last byte, so the answer is exactly one line.
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
  // With exceptions off, bad JSON gives a discarded value, which is no array. ordered_json keeps
  // the keys as printed, so the comparison below checks their order too.
  auto doc = nlohmann::ordered_json::parse(o.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << o.out;
  for (const auto& h : doc) {
    ASSERT_TRUE(h.is_object());
    std::vector<std::string> keys;
    for (auto it = h.begin(); it != h.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"IP", "Label", "Source"}));
  }
}

TEST(FerrowNetwork, OtherArgumentsFail) {
  struct {
    const char* args;
    int status;
    bool errorNotice;
  } cases[] = {
      {"", 1, false},
      {"--bogus", 1, false},
      {"local-peers", 1, false},
      {"--session", 1, true},
  };
  for (const auto& c : cases) {
    outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    if (!c.errorNotice) {
      EXPECT_EQ(o.out, "") << c.args;
      continue;
    }
    auto notice = nlohmann::json::parse(o.out, nullptr, false);
    EXPECT_EQ(notice.value("State", ""), "error") << o.out;
  }
}

}  // namespace
