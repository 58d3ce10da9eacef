/*
 * Checks how the receiving folder is found, first from the text of a user-dirs file alone and then
 * through the whole fallback chain in a temporary home. The second test keeps one home and one
 * settings object throughout, so its expectations build on the files written before them.
 */
#include "files/parcels/inbox.h"

#include <gtest/gtest.h>

#include <vector>

#include "files/parcels/parcels_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;

struct dirsCase {
  const char* what;
  std::string file;
  std::string want;
};

TEST(inbox, DownloadFolderFromUserDirs) {
  const std::vector<dirsCase> cases = {
      {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       "/home/u/Téléchargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
      {"comment and spaces", "# XDG_DOWNLOAD_DIR=\"/x\"\n  XDG_DOWNLOAD_DIR = \"$HOME/D\"\r\n", "/home/u/D"},
      {"the last one wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
      {"home itself means none", "XDG_DOWNLOAD_DIR=\"$HOME/\"", ""},
      {"relative is not allowed", "XDG_DOWNLOAD_DIR=\"dl\"", ""},
      {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/dl", ""},
      {"another variable", "XDG_DOWNLOAD_DIRS=\"/x\"", ""},
      {"cleaned", "XDG_DOWNLOAD_DIR=\"$HOME/a/../dl/\"", "/home/u/dl"},
  };
  // With home fixed at /home/u, "$HOME/a/../dl/" has to come out as /home/u/dl; an empty want
  // means the text yields no folder.
  for (const auto& c : cases) EXPECT_EQ(downloadDirFrom(c.file, "/home/u"), c.want) << c.what;
}

TEST(inbox, SettingThenUserDirsThenDownloads) {
  tempFolder home;
  desktopSettings s;
  std::string h = home.path().string();
  EXPECT_EQ(inboxPath(s, h, ""), h + "/Downloads/Ferrow");
  writeFile(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Unduhan\"\n");
  EXPECT_EQ(inboxPath(s, h, ""), h + "/Unduhan/Ferrow");
  // A relative config folder counts as absent, so the file under .config still decides.
  EXPECT_EQ(inboxPath(s, h, "relative/ignored"), h + "/Unduhan/Ferrow");
  writeFile(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n");
  EXPECT_EQ(inboxPath(s, h, h + "/cfg"), "/srv/in/Ferrow");
  // An explicit setting is used as it stands, without a Ferrow subfolder.
  s.Inbox = "/chosen";
  EXPECT_EQ(inboxPath(s, h, ""), "/chosen");
  s.Inbox.clear();
  EXPECT_EQ(inboxPath(s, "", ""), "");
}

}  // namespace
}  // namespace ferrow
