#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct message {
  const char* text;
  bool accepted;
};

// Runs the repository's commit-msg hook on one message, as git does, and says whether it let it pass.
bool hookAccepts(const std::string& text) {
  auto file = std::filesystem::temp_directory_path() / ("commitmsg-" + std::to_string(::getpid()));
  std::ofstream(file) << text;
  std::string cmd =
      std::string(FERROW_SOURCE_DIR) + "/scripts/hooks/commit-msg '" + file.string() + "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  std::filesystem::remove(file);
  EXPECT_TRUE(WIFEXITED(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(commitMessage, namesNoDesignDocument) {
  const message cases[] = {
      {"window: the transfers page draws the task list", true},
      {"processSpec gets a name of its own", true},  // an identifier, not the word
      {"Respect the peer's deadline", true},
      {"window: spec tags for sending (16, 31)", false},
      {"Follow the Spec for pasting", false},
      {"As the specification says", false},
      {"Builds part 4.3's chooser", false},
      {"ok title\n\nbody names the specs", false},
      {"ok title\n# Part 2.2 is only a comment git strips", true},
  };
  for (const message& m : cases) EXPECT_EQ(hookAccepts(m.text), m.accepted) << m.text;
}

}  // namespace
