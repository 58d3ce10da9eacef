/*
 * Tests the login entry from its text to its life on disk. The entry's Exec line is checked twice:
 * against the literal expected text, and by parsing it back with a reader that undoes the escaping
 * as a desktop environment would. The fixture gives each test an empty folder and a target file
 * below a config folder that does not exist yet, so the writer has to create the folders itself.
 * The last test goes through setLogin and changes the process environment, which it puts back at
 * its end.
 */
#include "desktop/login.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// What a desktop environment does with an Exec value: undo the string escapes of the file format,
// split by the Exec quoting rules, expand %%. Anything the rules leave undefined is a failure.
std::optional<std::vector<std::string>> parseExec(std::string_view value) {
  // The string escapes come off in a pass of their own, before any quoting is looked at, because
  // execArgument puts them on last. One backslash in a path is four in the file: this pass makes
  // them two, and the quote pass below makes those one.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    // A backslash with nothing after it has no meaning, so the value is rejected.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  std::vector<std::string> args;
  std::string arg;
  // inArg is separate from quoted so that an empty pair of quotes still counts as an argument, and
  // so that text right after a closing quote joins the same argument.
  bool inArg = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        // Inside quotes a backslash may stand only before one of these four characters; before
        // anything else the value is rejected.
        if (++i == text.size() || std::string_view("\"`$\\").find(text[i]) == std::string_view::npos)
          return std::nullopt;
        arg += text[i];
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(arg), arg.clear(), inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
      return std::nullopt;  // reserved outside quotes
    } else {
      arg += c, inArg = true;
    }
  }
  // A quote left open makes the whole value invalid.
  if (quoted) return std::nullopt;
  if (inArg) args.push_back(arg);
  // Field codes are looked at last, on the finished arguments: "100%%" reads back as "100%", while
  // a single % followed by anything else fails.
  for (auto& a : args) {
    std::string expanded;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != '%') {
        expanded += a[i];
      } else if (i + 1 < a.size() && a[i + 1] == '%') {
        expanded += '%', ++i;
      } else {
        return std::nullopt;  // a field code we never write
      }
    }
    a = expanded;
  }
  return args;
}

// Gives the text after "Exec=" on the first such line. A raw newline in the path would cut the
// value short here, which is why the entry must hold it as an escape.
std::string execValue(const std::string& entry) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return {};
}

std::string slurp(const fs::path& p) {
  auto r = readFile(p);
  return r ? *r : "<unreadable>";
}

// The mask drops the file type and keeps the permission and set-id bits. A path that cannot be
// examined gives 0, which matches none of the modes expected below.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The process id in the folder name keeps test processes running at the same time apart, and SetUp
// clears what an earlier run with the same id may have left.
class loginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("ferrow-login-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    file = loginFile((root / "config").string(), "");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, file;
};

// The expected values are raw strings, so their backslashes are the file's own. For /opt/$HOME,
// quoting turns $ into \$ and the string escape then doubles the backslash, giving \\$HOME in the
// file.
TEST(loginAgent, ExecQuotingReadsBackTheSamePath) {
  struct {
    std::string path;
    std::string exec;  // the Exec value as written in the file, before " --background"
  } cases[] = {
      {"/usr/bin/Ferrow", R"("/usr/bin/Ferrow")"},
      {"/opt/My Apps/Ferrow", R"("/opt/My Apps/Ferrow")"},
      {R"(/opt/a"b/Ferrow)", R"("/opt/a\\"b/Ferrow")"},
      {"/opt/a`b/Ferrow", R"("/opt/a\\`b/Ferrow")"},
      {"/opt/$HOME/Ferrow", R"("/opt/\\$HOME/Ferrow")"},
      {R"(/opt/a\b/Ferrow)", R"("/opt/a\\\\b/Ferrow")"},
      {"/opt/100%/%f", R"("/opt/100%%/%%f")"},
      {"/opt/it's; here/Ferrow", R"("/opt/it's; here/Ferrow")"},
      {"/opt/line\nbreak\t/Ferrow", R"("/opt/line\nbreak\t/Ferrow")"},
      {R"(/o "$`\%/F)", R"("/o \\"\\$\\`\\\\%%/F")"},
  };
  for (const auto& c : cases) {
    std::string entry = loginAgent(c.path);
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=Ferrow\nExec=" + c.exec + " --background\n")
        << c.path;
    auto args = parseExec(execValue(entry));
    ASSERT_TRUE(args) << c.path;
    EXPECT_EQ(*args, (std::vector<std::string>{c.path, "--background"})) << c.path;
  }
}

TEST(loginFile, FollowsXdgConfigHome) {
  struct {
    const char* configHome;
    const char* home;
    const char* want;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart/app.quelmo.login.desktop"},
      {"/x/cfg", "", "/x/cfg/autostart/app.quelmo.login.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/app.quelmo.login.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/app.quelmo.login.desktop"},
      {"relative/cfg", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loginFile(c.configHome, c.home), c.want) << c.configHome << " " << c.home;
}

TEST_F(loginTest, WritesPrivateEntryInOwnerOnlyFolders) {
  // 0751 differs from the 0700 given to new folders, so a changed mode on the existing folder
  // would show.
  ASSERT_EQ(::chmod(root.c_str(), 0751), 0);
  mode_t old = ::umask(0);  // the modes must not depend on the umask
  auto r = writeLogin(file, "/usr/bin/Ferrow");
  ::umask(old);
  ASSERT_TRUE(r) << r.err().text;
  EXPECT_EQ(slurp(file), loginAgent("/usr/bin/Ferrow"));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(root / "config"), 0700u);
  EXPECT_EQ(modeOf(root / "config" / "autostart"), 0700u);
  EXPECT_EQ(modeOf(root), 0751u) << "an existing folder keeps its mode";

  ASSERT_TRUE(writeLogin(file, "/opt/New Place/Ferrow"));
  EXPECT_EQ(slurp(file), loginAgent("/opt/New Place/Ferrow"));
  // The entry must be the only file in the folder after two writes; a temporary file left by the
  // writer would fail here.
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), loginName) << "left behind: " << e.path();
}

TEST_F(loginTest, RefusesExecutablesWhosePathDoesNotLast) {
  const char* refused[] = {"/tmp/.mount_FerrowX1a2b/usr/bin/Ferrow", "/var/tmp/.mount_abc/Ferrow",
                           "bin/Ferrow", "./Ferrow", ""};
  // Each path is tried on two targets: one with a valid entry, which must keep its content, and
  // one whose folders are missing and must stay missing.
  fs::path fresh = loginFile((root / "fresh").string(), "");
  ASSERT_TRUE(writeLogin(file, "/usr/bin/Ferrow"));
  for (const char* exe : refused) {
    auto r = writeLogin(file, exe);
    ASSERT_FALSE(r) << exe;
    EXPECT_TRUE(r.err().is(EINVAL)) << exe;
    EXPECT_EQ(slurp(file), loginAgent("/usr/bin/Ferrow")) << exe;
    EXPECT_FALSE(writeLogin(fresh, exe)) << exe;
    EXPECT_FALSE(fs::exists(root / "fresh")) << "nothing is written for " << exe;
  }
  auto r = writeLogin("", "/usr/bin/Ferrow");
  EXPECT_TRUE(!r && r.err().is(EINVAL));
}

TEST_F(loginTest, SwitchingOff) {
  ASSERT_TRUE(writeLogin(file, "/usr/bin/Ferrow"));
  ASSERT_TRUE(removeLogin(file));
  EXPECT_FALSE(fs::exists(file));
  auto again = removeLogin(file);
  EXPECT_TRUE(again) << "already off is not a failure: " << again.err().text;

  // Here even the parent folders are absent; unlink reports that as ENOENT too, and removal must
  // not create them.
  fs::path never = loginFile((root / "never").string(), "");
  EXPECT_TRUE(removeLogin(never));
  EXPECT_FALSE(fs::exists(root / "never"));

  // On Linux unlink answers EISDIR for a directory, which shows that errors other than ENOENT are
  // passed on with their number.
  fs::create_directories(file);  // something that cannot be removed as a file
  auto r = removeLogin(file);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(EISDIR));
}

TEST_F(loginTest, SetLoginUsesTheEnvironmentAndTheRunningExecutable) {
  // The value is copied into a string because setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  auto on = setLogin(true);
  ASSERT_TRUE(on) << on.err().text;
  ASSERT_EQ(loginFile(), file);
  auto args = parseExec(execValue(slurp(file)));
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 2u);
  // Compares the file behind both paths rather than their spelling, as /proc/self/exe is a link.
  EXPECT_TRUE(fs::equivalent((*args)[0], "/proc/self/exe")) << (*args)[0];
  EXPECT_EQ((*args)[1], "--background");
  EXPECT_TRUE(setLogin(false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(setLogin(false));

  if (restore)
    ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ferrow
