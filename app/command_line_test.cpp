// The real Ferrow asked for its help and version as a user types it in a terminal: it answers and
// exits 0 without a display and without making its configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testkit.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct answerCase {
  const char* argument;
  const char* language;            // LANG
  std::vector<std::string> lines;  // the answer starts with these
};

TEST(commandLine, HelpAndVersionAnswerWithoutADisplayOrAConfigurationFolder) {
  const std::string version = std::string("Ferrow ") + FERROW_VERSION;
  const std::vector<answerCase> cases = {
      {"--version", "en_US.UTF-8", {version}},
      {"--help", "en_US.UTF-8", {version, "Usage: Ferrow [OPTION]"}},
      {"--help", "de_DE.UTF-8", {version, "Aufruf: Ferrow [OPTION]"}},
      {"--version", "zh_CN.UTF-8", {std::string("青岚 ") + FERROW_VERSION}},
  };
  for (const auto& k : cases) {
    tempFolder dir;
    std::vector<std::string> env = {
        "HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
        "XDG_RUNTIME_DIR=" + dir.path().string(), "PATH=/usr/bin:/bin", std::string("LANG=") + k.language};
    for (const auto& e : currentEnvironment())
      if (e.starts_with("ASAN_OPTIONS=") || e.starts_with("UBSAN_OPTIONS=")) env.push_back(e);
    captureRequest run{{{FERROW_APP, k.argument}, env, {}}, std::nullopt, 20'000ms, 65'536};
    auto r = runCaptured(run);
    ASSERT_TRUE(r) << r.err().text;
    EXPECT_TRUE(r->ok()) << k.argument << " " << k.language << ": exit " << r->status.code << "\n" << r->out;
    std::string expected;
    for (const auto& l : k.lines) expected += l + "\n";
    EXPECT_EQ(r->out.substr(0, expected.size()), expected) << k.argument << " " << k.language;
    EXPECT_FALSE(fs::exists(dir.path() / "config")) << k.argument;
    EXPECT_FALSE(fs::exists(dir.path() / ".config")) << k.argument;
  }
}

}  // namespace
}  // namespace ferrow
