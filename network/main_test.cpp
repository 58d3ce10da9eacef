// Runs the built FerrowNetwork the way Ferrow does.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

struct outcome {
  int status = -1;
  std::string out;
};

outcome run(const std::string& args, const std::string& env = "", const std::string& input = "") {
  outcome o;
  std::string cmd = input + " env " + env + " '" + FERROW_NETWORK + "' " + args + " 2>/dev/null" +
                    (input.empty() ? " </dev/null" : "");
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
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
  auto doc = nlohmann::ordered_json::parse(o.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << o.out;
  for (const auto& h : doc) {
    ASSERT_TRUE(h.is_object());
    std::vector<std::string> keys;
    for (auto it = h.begin(); it != h.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"IP", "Label", "Source"}));
  }
}

TEST(FerrowNetwork, AnythingElseDoesNothing) {
  for (const char* args :
       {"", "--bogus", "local-peers", "--session --local-peers", "--local-peers x", "--session x"}) {
    outcome o = run(args);
    EXPECT_EQ(o.status, 0) << args;
    EXPECT_EQ(o.out, "") << args;
  }
}

TEST(FerrowNetwork, SessionWithoutTailscaledWritesTheErrorNotice) {
  for (const char* p : {"/usr/sbin/tailscaled", "/usr/bin/tailscaled"})
    if (::access(p, X_OK) == 0) GTEST_SKIP() << "tailscaled is installed at " << p;
  // Input stays open (a pipe nobody writes to), so only the missing daemon can end the run.
  outcome o = run("--session", "PATH=/nonexistent", "sleep 2 |");
  EXPECT_EQ(o.status, 1);
  // "starting" comes at once, before the daemon is looked for.
  EXPECT_EQ(
      o.out,
      R"({"State":"starting","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
      "\n"
      R"({"State":"error","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
      "\n");
}

}  // namespace
