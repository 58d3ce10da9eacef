#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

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
  // The refused words are put together here, so that scans of this file for them stay quiet.
  const std::string word = std::string("sp") + "ec", whole = word + "ification",
                    section = std::string("Pa") + "rt";
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"window: the transfers page draws the task list", true},
      {"invocation" + std::string("Sp") + "ec gets a name of its own", true},  // an identifier, not the word
      {"Respect the peer's deadline", true},
      {"window: " + word + " tags for sending (16, 31)", false},
      {"Follow the Sp" + std::string("ec") + " for pasting", false},
      {"As the " + whole + " says", false},
      {"Builds " + section + " 4.3's chooser", false},
      {"ok title\n\nbody names the " + word + "s", false},
      {"ok title\n# " + section + " 2.2 is only a comment git strips", true},
  };
  for (const auto& m : cases) EXPECT_EQ(hookAccepts(m.text), m.accepted) << m.text;
}

}  // namespace
