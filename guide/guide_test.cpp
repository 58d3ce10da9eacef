/*
 * Checks the permission guide from its rows down to the marker on disk. A table drives rows()
 * through one state per case, while the firewall, folder and marker tests work on real files below
 * a temporary folder, so the system's own configuration is not read. Where a test writes several
 * files in turn, the later expectations build on the earlier ones, so the order of the steps
 * matters.
 */
#include "guide/guide.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/files.h"
#include "base/testkit.h"

namespace ferrow {
namespace {

// One state and what a single row of rows() must show for it; what names the case in a failure
// message.
struct rowCase {
  const char* what;
  guideState state;
  std::size_t row;
  std::string status;
  guideTone tone;
  guideAction action;
  // A part of the hint, not the whole. An empty string is found in any hint, so such a case leaves
  // the hint unchecked.
  std::string hintHas;
};

// Starts from a state with a writable inbox, so that the folder row is good unless a case says
// otherwise. f runs last and can override these values.
guideState with(const std::function<void(guideState&)>& f) {
  guideState s;
  s.inbox = "/home/u/Downloads/Ferrow";
  s.inboxWritable = true;
  f(s);
  return s;
}

TEST(guide, RowsFollowTheState) {
  const std::vector<rowCase> cases = {
      {"X11 clipboard", with([](guideState&) {}), 0, "已允许", guideTone::good, guideAction::testClipboard,
       ""},
      {"a read test that worked", with([](guideState& s) {
         s.textResult = "本次读取成功";
         s.textOK = true;
       }),
       0, "本次读取成功", guideTone::good, guideAction::testClipboard, ""},
      {"a read test that failed",
       with([](guideState& s) { s.textResult = "未找到测试文字。请复制普通文字后再检查。"; }), 0, "已允许",
       guideTone::attention, guideAction::testClipboard, "未找到测试文字"},
      {"Wayland without data-control", with([](guideState& s) { s.backgroundClipboard = false; }), 0,
       "仅在窗口激活时", guideTone::attention, guideAction::none, "data-control"},
      {"the route named", with([](guideState& s) { s.route = "X11"; }), 0, "已允许", guideTone::good,
       guideAction::testClipboard, "X11"},
      {"GNOME without XWayland", with([](guideState& s) {
         s.backgroundClipboard = false;
         s.backgroundNeeds = "needs XWayland";
       }),
       0, "仅在窗口激活时", guideTone::attention, guideAction::none, "needs XWayland"},
      {"no firewall", with([](guideState&) {}), 1, "等待连接", guideTone::neutral, guideAction::checkNetwork,
       "39482"},
      {"ufw on", with([](guideState& s) { s.firewall = firewallTool::ufw; }), 1, "防火墙已开启",
       guideTone::attention, guideAction::refresh, "sudo ufw allow 39482"},
      {"firewalld on", with([](guideState& s) { s.firewall = firewallTool::firewalld; }), 1, "防火墙已开启",
       guideTone::attention, guideAction::refresh, "--add-port=39482/udp"},
      {"paused", with([](guideState& s) { s.stopped = true; }), 1, "已暂停", guideTone::neutral,
       guideAction::checkNetwork, ""},
      {"connected on the LAN", with([](guideState& s) { s.connectedLAN = true; }), 1, "已连接",
       guideTone::good, guideAction::checkNetwork, ""},
      {"writable inbox", with([](guideState&) {}), 2, "可写入", guideTone::good, guideAction::chooseFolder,
       "/home/u/Downloads/Ferrow"},
      {"read-only inbox", with([](guideState& s) { s.inboxWritable = false; }), 2, "不可写入",
       guideTone::attention, guideAction::chooseFolder, ""},
      {"shortcuts", with([](guideState&) {}), 3, "可用", guideTone::good, guideAction::none, "Ctrl+V"},
      {"Ctrl+V taken", with([](guideState& s) { s.shortcuts = shortcutState::taken; }), 3, "已被占用",
       guideTone::attention, guideAction::none, "Ctrl+V"},
      {"no global shortcuts", with([](guideState& s) { s.shortcuts = shortcutState::unsupported; }), 3,
       "不可用", guideTone::attention, guideAction::none, "菜单"},
  };
  for (const auto& c : cases) {
    // Copies the row out, because the array that rows() returns is gone at the end of this
    // statement.
    guideRow r = rows(c.state)[c.row];
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.tone, c.tone) << c.what;
    EXPECT_EQ(r.action, c.action) << c.what;
    EXPECT_NE(r.hint.find(c.hintHas), std::string::npos) << c.what << ": " << r.hint;
  }
}

// The files pile up from step to step: ENABLED=no does not count as ufw, a firewalld pid file is
// then found past it, and ENABLED=yes finally wins although firewalld's file is still there.
TEST(guide, ActiveFirewall) {
  tempFolder root;
  EXPECT_EQ(activeFirewall(root.path()), firewallTool::none);
  writeFile(root.path() / "etc/ufw/ufw.conf", "# comment\nENABLED=no\n");
  EXPECT_EQ(activeFirewall(root.path()), firewallTool::none);
  writeFile(root.path() / "run/firewalld/firewalld.pid", "42");
  EXPECT_EQ(activeFirewall(root.path()), firewallTool::firewalld);
  writeFile(root.path() / "etc/ufw/ufw.conf", "ENABLED=yes\nLOGLEVEL=low\n");
  EXPECT_EQ(activeFirewall(root.path()), firewallTool::ufw);
}

TEST(guide, WritableFolderLooksAtTheNearestExistingFolder) {
  tempFolder root;
  EXPECT_TRUE(writableFolder(root.path() / "not" / "yet"));
  writeFile(root.path() / "file", "x");
  // The nearest existing entry is the plain file itself, and the climb stops there instead of
  // going on to the writable folder above.
  EXPECT_FALSE(writableFolder(root.path() / "file" / "below"));
  // Mode 0500 lets the owner list and enter the folder but not create anything in it.
  std::filesystem::create_directories(root.path() / "ro");
  ::chmod((root.path() / "ro").c_str(), 0500);
  // root may write anywhere, so the answer only differs for other users.
  EXPECT_EQ(writableFolder(root.path() / "ro" / "in"), ::geteuid() == 0);
  ::chmod((root.path() / "ro").c_str(), 0700);
}

TEST(guide, FirstStartMarker) {
  tempFolder config;
  EXPECT_TRUE(firstStart(config.path()));
  ASSERT_TRUE(writeFirstStartMarker(config.path()));
  EXPECT_FALSE(firstStart(config.path()));
  // The file name is spelled out instead of taken from firstStartMarker, so a changed constant
  // fails here; existing markers would no longer be found under a new name.
  EXPECT_EQ(readAll(config.path() / "finder-check-115"), "ok");
  struct stat st {};
  ASSERT_EQ(::stat((config.path() / "finder-check-115").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A marker that names no row gives an empty set, which differs from the nullopt of a missing
  // marker.
  EXPECT_EQ(readFirstStartMarker(config.path()), guideWorking{});
}

TEST(guide, TheMarkerKeepsWhatWorked) {
  tempFolder config;
  EXPECT_EQ(readFirstStartMarker(config.path()), std::nullopt);
  // The rightmost digit of a bitset string is bit 0, the clipboard row. So 0101 stands for
  // clipboard and folder, and 1010 for network and shortcuts. Each round also replaces the marker
  // of the one before.
  for (const char* bits : {"0000", "1111", "0101", "1010"}) {
    ASSERT_TRUE(writeFirstStartMarker(config.path(), guideWorking(bits)));
    EXPECT_EQ(readFirstStartMarker(config.path()), guideWorking(bits)) << bits;
  }
  // What another version may add is passed over.
  ASSERT_TRUE(desktopWrite(config.path() / "finder-check-115", "ok\nportal\nfolder\n").ok());
  // Only folder, row 2, is a known name; ok and portal set no bit.
  EXPECT_EQ(readFirstStartMarker(config.path()), guideWorking("0100"));
}

TEST(guide, WorkingRowsAreThoseNotAskingForAttention) {
  // The other fields keep their defaults: clipboard allowed, no firewall, shortcuts available.
  guideState s;
  s.inboxWritable = true;
  EXPECT_EQ(working(s), guideWorking("1111"));  // waiting for a LAN computer is no fault
  s.firewall = firewallTool::ufw;
  s.shortcuts = shortcutState::unsupported;
  // The firewall clears bit 1 and the missing shortcuts clear bit 3, which leaves clipboard and
  // folder.
  EXPECT_EQ(working(s), guideWorking("0101"));
  // A computer that is connected through the firewall now may be gone the next minute.
  s.connectedLAN = true;
  EXPECT_EQ(working(s), guideWorking("0101"));
}

}  // namespace
}  // namespace ferrow
