/*
 * Tests where the send entry goes, what it says and when it is written. Location, text and folder
 * list are checked as plain functions of their arguments; the writing rules run in a fresh
 * temporary folder per case that stands for both the system's and the user's data folders. The
 * last test ties the entry file in the source tree to the text the code produces.
 */
#include "desktop/sendentry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testkit.h"
#include "core/locale.h"

namespace ferrow {
namespace {

TEST(sendEntry, Location) {
  EXPECT_EQ(sendEntryFile("/x/data", "/home/u"), "/x/data/applications/app.quelmo.send.desktop");
  EXPECT_EQ(sendEntryFile("relative", "/home/u"),
            "/home/u/.local/share/applications/app.quelmo.send.desktop");
  EXPECT_EQ(sendEntryFile("", ""), "");
}

TEST(sendEntry, OffersItselfForAnyFileAndFolderWithTheFilesOnItsCommandLine) {
  // The space is harmless within the quotes, but $ needs a backslash, which the file format
  // doubles. The C++ literal below doubles both again, hence four before $Ferrow.
  std::string e = sendEntry("/opt/Fer row/$Ferrow");
  EXPECT_NE(e.find("\nExec=\"/opt/Fer row/\\\\$Ferrow\" --send %F\n"), std::string::npos) << e;
  EXPECT_NE(e.find("\nMimeType=application/octet-stream;inode/directory;\n"), std::string::npos);
  EXPECT_NE(e.find("\nName=Send with Ferrow\n"), std::string::npos);
  EXPECT_NE(e.find("\nName[zh_CN]=用青岚发送\n"), std::string::npos);
  EXPECT_NE(e.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(e.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(sendEntry, SystemDataDirsFollowTheXdgRule) {
  using dirs = std::vector<std::filesystem::path>;
  EXPECT_EQ(systemDataDirs(""), (dirs{"/usr/local/share", "/usr/share"}));
  // No absolute folder is left here, so the defaults apply just as for an empty value.
  EXPECT_EQ(systemDataDirs(":relative:"), (dirs{"/usr/local/share", "/usr/share"}));
  EXPECT_EQ(systemDataDirs("/a:relative::/b/"), (dirs{"/a", "/b/"}));
}

// The package installs the entry for /usr/bin/Ferrow; the app run from there leaves it alone.
TEST(sendEntry, NoCopyOfTheEntryThePackageInstalled) {
  const std::string app = "/usr/bin/Ferrow";
  // Each row gives the system's and the user's entry before the call and the user's entry expected
  // after it. The user's copy goes away only when the system entry equals the text for app; an
  // entry for /opt/Ferrow does not count.
  struct {
    const char* name;
    std::optional<std::string> system, user;  // the entries before; nullopt: none
    std::optional<std::string> after;         // the user's entry after
  } cases[] = {
      {"nothing installed", std::nullopt, std::nullopt, sendEntry(app)},
      {"an old copy, nothing installed", std::nullopt, "[Desktop Entry]\nold\n", sendEntry(app)},
      {"the package's entry", sendEntry(app), std::nullopt, std::nullopt},
      {"the package's entry and a copy", sendEntry(app), sendEntry(app), std::nullopt},
      {"the package's entry and an old copy", sendEntry(app), "[Desktop Entry]\nold\n", std::nullopt},
      {"another executable's entry", sendEntry("/opt/Ferrow"), std::nullopt, sendEntry(app)},
  };
  for (const auto& c : cases) {
    tempFolder root;
    auto system = root.path() / "share";
    auto file = sendEntryFile((root.path() / "data").string(), "");
    auto put = [](const std::filesystem::path& at, const std::string& text) {
      std::filesystem::create_directories(at.parent_path());
      std::ofstream(at) << text;
    };
    if (c.system) put(system / "applications" / sendEntryName, *c.system);
    if (c.user) put(file, *c.user);
    // The first system folder does not exist, so the search has to go on past a folder it cannot
    // read an entry from.
    ASSERT_TRUE(writeSendEntry(file, app, {root.path() / "empty", system})) << c.name;
    auto have = readFile(file);
    if (c.after)
      EXPECT_EQ(have ? *have : "(none)", *c.after) << c.name;
    else
      EXPECT_FALSE(have) << c.name;
  }
}

// The entry the package installs is the one the app would write for its installed executable.
TEST(sendEntry, ThePackagedEntryIsTheAppsOwn) {
  // Any change to the text of sendEntry needs the same change in this file, or the comparison
  // fails.
  auto packaged = readFile(std::filesystem::path(FERROW_SOURCE_DIR) / "desktop" / sendEntryName);
  ASSERT_TRUE(packaged);
  EXPECT_EQ(*packaged, sendEntry("/usr/bin/Ferrow"));
}

}  // namespace
}  // namespace ferrow
