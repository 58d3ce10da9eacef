// The Debian package as a user meets it: installed into the system with apt-get, started from its
// desktop entry on two computers that then sync, and removed again without a trace. The package is
// the one scripts/package made beside this build tree (the ctest fixture runs it first).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/bed.h"
#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

const fs::path packageDir = FERROW_PACKAGE_DIR;
// Written while the package is installed by this test; the cleanup test removes the package when
// it finds it, after a crash or a time-out that skipped the test's own removal.
const fs::path marker = packageDir / "installed-by-test";
const fs::path appEntry = "/usr/share/applications/app.quelmo.ferrow.desktop";

ran apt(std::vector<std::string> args) {
  args.insert(args.begin(), {"apt-get", "-o", "DPkg::Lock::Timeout=120", "-y", "-q"});
  return run(args, {.limit = 300s, .env = {"DEBIAN_FRONTEND=noninteractive"}});
}

std::string status() {
  ran r = run({"dpkg-query", "-W", "-f=${Status}", "ferrow"});
  return r.ok() ? r.out : "";
}

bool installed() {
  return status() == "install ok installed";
}

std::optional<fs::path> builtPackage() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(packageDir, ec))
    if (e.path().filename().string().starts_with("ferrow_") && e.path().extension() == ".deb")
      return e.path();
  return std::nullopt;
}

// The value of key in the file's [Desktop Entry] group.
std::optional<std::string> entryValue(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  bool group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) group = line == "[Desktop Entry]";
    if (group && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The program and arguments of an Exec value as a desktop starts it without files: quoted
// arguments with their backslash escapes, field codes dropped, %% as %. The value's own string
// escapes are undone first.
std::vector<std::string> execArguments(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i)
    text += value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\' ? value[++i] : value[i];
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"')
        quoted = false;
      else
        arg += ch == '\\' && i + 1 < text.size() ? text[++i] : ch;
    } else if (ch == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear(), inArg = false;
    } else if (ch == '"') {
      quoted = inArg = true;
    } else if (ch == '%' && i + 1 < text.size()) {
      if (text[++i] == '%') arg += '%', inArg = true;
    } else {
      arg += ch, inArg = true;
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

// The files (not folders) the package holds, as absolute paths.
std::vector<fs::path> packageFiles(const fs::path& deb) {
  ran r = run({"dpkg-deb", "--contents", deb.string()});
  std::vector<fs::path> files;
  std::istringstream lines(r.ok() ? r.out : "");
  for (std::string line; std::getline(lines, line);) {
    // "-rw-r--r-- root/root 1640 2027-01-04 13:49 ./usr/share/…": the sixth field on.
    std::istringstream fields(line);
    std::string mode, owner, size, day, time, path;
    fields >> mode >> owner >> size >> day >> time >> std::ws;
    std::getline(fields, path);
    if (mode.starts_with("-")) files.push_back(fs::path("/") / fs::path(path).lexically_normal());
  }
  return files;
}

std::string failure(const result<steady::duration>& r) {
  return r ? std::string() : r.err().text;
}

class packageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (program("dpkg").empty() || program("apt-get").empty())
      GTEST_SKIP() << "dpkg or apt-get is unavailable";
    if (installed() && !fs::exists(marker))
      GTEST_SKIP() << "ferrow is installed on this machine; the test would replace and remove it";
    std::string why = unavailable("/bin/sh");
    if (!why.empty()) GTEST_SKIP() << "system bed unavailable: " << why;
  }

  void TearDown() override {
    bed_.reset();
    // However the test ended, the package it installed does not stay.
    if (!fs::exists(marker)) return;
    if (installed()) {
      ran r = apt({"remove", "ferrow"});
      EXPECT_TRUE(r.ok()) << r.out;
    }
    if (!installed()) fs::remove(marker);
  }

  std::unique_ptr<testBed> bed_;
};

TEST_F(packageTest, installedFromThePackageItStartsFromItsMenuEntrySyncsAndIsRemovedWithoutATrace) {
  auto deb = builtPackage();
  ASSERT_TRUE(deb) << "no ferrow_*.deb in " << packageDir << " (scripts/package makes it)";
  auto files = packageFiles(*deb);
  ASSERT_FALSE(files.empty());

  std::ofstream(marker) << "ferrow\n";
  ran in = apt({"install", "--no-install-recommends", fs::absolute(*deb).string()});
  ASSERT_TRUE(in.ok()) << in.out;
  ASSERT_TRUE(installed()) << status();
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;

  // As the desktop's menu starts it: the program and arguments of the entry's Exec line.
  auto exec = entryValue(appEntry, "Exec");
  ASSERT_TRUE(exec) << appEntry << " has no Exec line";
  auto argv = execArguments(*exec);
  ASSERT_FALSE(argv.empty()) << *exec;
  EXPECT_TRUE(argv[0].starts_with("/usr/")) << "the menu entry starts " << argv[0];
  std::vector<std::string> args(argv.begin() + 1, argv.end());

  bed_ = [&] {
    auto b = testBed::make(argv[0]);
    if (!b) throw std::runtime_error(b.err().text);
    return std::move(*b);
  }();
  std::vector<computer*> both;
  for (const char* name : {"a", "b"}) {
    auto c = bed_->add(name, "1234");
    ASSERT_TRUE(c) << c.err().text;
    auto started = (*c)->start(args);
    ASSERT_TRUE(started) << started.err().text;
    both.push_back(*c);
  }
  computer& a = *both[0];
  computer& b = *both[1];
  auto paired = pair(a, b);
  ASSERT_TRUE(paired) << paired.err().text;
  auto carried = carry(a, b, freshText("from the package"), 5s);
  EXPECT_TRUE(carried) << failure(carried);
  carried = carry(b, a, freshText("back to the package"), 5s);
  EXPECT_TRUE(carried) << failure(carried);

  // The installed app uses the package's "Send with Ferrow" entry rather than a copy of its own.
  for (computer* c : both)
    EXPECT_FALSE(fs::exists(c->home() / ".local/share/applications/app.quelmo.send.desktop")) << c->name;

  // The user quits, then removes the package.
  a.stop();
  b.stop();
  ran out = apt({"remove", "ferrow"});
  ASSERT_TRUE(out.ok()) << out.out;
  EXPECT_FALSE(installed());
  EXPECT_EQ(status().find("config-files"), std::string::npos) << status();
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f << " stays";
  EXPECT_FALSE(fs::exists("/usr/share/doc/ferrow"));
  // The desktop's MIME cache, rebuilt by the removal, no longer offers the send entry.
  std::ifstream cache("/usr/share/applications/mimeinfo.cache");
  std::string cached{std::istreambuf_iterator<char>(cache), {}};
  EXPECT_EQ(cached.find("app.quelmo"), std::string::npos);
  // The user's configuration stays, as it does for any package.
  for (computer* c : both) {
    EXPECT_TRUE(fs::exists(c->config() / "code")) << c->name;
    EXPECT_TRUE(fs::exists(c->config() / "device-v1.pem")) << c->name;
  }
}

}  // namespace
}  // namespace ferrow::bed
