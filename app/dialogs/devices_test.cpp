// The device dialog driven as a user would, under Qt's offscreen platform, with one computer
// connected through a raw peer.
#include "app/dialogs/devices.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>
#include <vector>

#include "app/app_testkit.h"
#include "core/locale.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// scriptedApp is a base class, so c and folder exist before ui, which is built from them.
struct devicesFixture : testing::Test, testkit::scriptedApp {
  static void SetUpTestSuite() { testApp(); }
  pairingDialogs ui{c.paused, {folder, c.code, {}}};

  // The table tests also call this directly to put both devices back to their first rules. It does
  // not reset the source or the active group; a test that changes those clears them itself.
  void SetUp() override {
    setLanguage(0);
    settings([](desktopSettings& s) {
      s.History = true;
      s.Devices["off-1"] = {.Name = "desk", .Route = "ip/lan", .LastIP = "192.168.1.9"};
      s.Devices["blk-1"] = {.Name = "old", .Mode = modeBlocked};
    });
  }
  // Puts one clip into the history, so a test can tell from the item count whether saving cleared
  // it.
  void remember() {
    clip x;
    x.kind = clipText;
    x.data = "kept";
    c.clipboard.history.add(*c.settings.get(), c.clipboard.now(), nullptr, x, 1);
  }
  // Opens the dialog, presses the row whose title starts with the name, lets edit answer the rule
  // editor and presses confirm in the question that follows; with confirm empty no question may
  // follow.
  void editRow(const std::string& rowName, std::function<void(QDialog*)> edit,
               const std::string& confirm = {}) {
    // The separator is part of the match, so "desk" does not pick a row named "desk2". Without a
    // match the browser is cancelled and the check on editor fails instead of the test waiting.
    auto browse = onModal([rowName](QDialog* d) {
      for (auto* b : d->findChildren<QPushButton*>())
        if (b->accessibleName().startsWith(QString::fromStdString("设置 " + rowName + "   ·   ")))
          return b->click();
      pressButton(d, "取消");
    });
    auto editor = onModal(std::move(edit));
    // Answers even a question the test did not expect, so manageDevices returns and the last check
    // reports it. Notices that lack the wanted button are closed with their own.
    auto question = onModal([confirm](QDialog* d) {
      if (!pressButton(d, confirm.empty() ? "取消" : confirm)) pressButton(d, "知道了");
    });
    // The hooks are empty, so the folder in the auto-receive question comes from defaultInbox and
    // picking a row opens no main window.
    manageDevices(c, ui, {});
    EXPECT_TRUE(browse.fired());
    EXPECT_TRUE(editor.fired());
    EXPECT_EQ(question.fired(), !confirm.empty());
  }
  deviceRule rule(const std::string& key) { return c.settings.get()->Devices.at(key); }
};

// Finds a field by the accessible name editRule gives it. The tests use the result unchecked, so
// changing such a name there means changing it here.
QLineEdit* fieldNamed(QDialog* d, const std::string& name) {
  for (auto* f : d->findChildren<QLineEdit*>())
    if (f->accessibleName().toStdString() == name) return f;
  return nullptr;
}
QComboBox* popupNamed(QDialog* d, const std::string& name) {
  for (auto* p : d->findChildren<QComboBox*>())
    if (p->accessibleName().toStdString() == name) return p;
  return nullptr;
}

TEST_F(devicesFixture, everyKnownComputerHasARowWithItsState) {
  auto peer = connect("peer-id");
  desktopSettings copy = *c.settings.get();
  deviceList list = deviceRows(c, ui, copy);
  // "old" has neither an address nor a route in its rule, hence the dash and the text for an empty
  // route. The connected computer's address and route come from its session.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"box   ·   已连接", "100.100.1.2   ·   " + routeText("tailscale")},
      {"desk   ·   离线", "192.168.1.9   ·   " + routeText("ip/lan")},
      {"old   ·   已阻止", "—   ·   " + routeText("")},
  };
  ASSERT_EQ(list.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.rows[i].title, expected[i].first);
    EXPECT_EQ(list.rows[i].detail, expected[i].second);
    EXPECT_EQ(list.rows[i].action, "设置");
  }
  EXPECT_EQ(list.sourceLabel, "全部来源");
}

TEST_F(devicesFixture, aComputerLostByACutIsUnreachableNotOffline) {
  auto peer = connect("peer-id");
  desktopSettings copy = *c.settings.get();
  ASSERT_EQ(deviceRows(c, ui, copy).rows.front().title, "box   ·   已连接");
  peer.c->close();
  ASSERT_TRUE(testkit::eventually([&] { return !c.sessions.unreachable().empty(); }));
  // Being listed as unreachable is not enough: while the session is still live, deviceRows shows
  // the computer as connected. Both conditions must hold before the rows are built again.
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.count() == 0; }));
  deviceList list = deviceRows(c, ui, copy);
  ASSERT_FALSE(list.rows.empty());
  EXPECT_EQ(list.rows.front().title, "box   ·   暂时无法连接");
}

TEST_F(devicesFixture, customNamesKeepThirtyTwoCodePoints) {
  // The Chinese case has 40 characters of three bytes each and keeps 32 characters, not 32 bytes.
  // The last case is a lone ideographic space, which trimming must remove like a plain one.
  const std::pair<std::string, std::string> cases[] = {
      {"  短名  ", "短名"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二"},
      {"\u3000", ""},
  };
  for (const auto& [typed, kept] : cases) EXPECT_EQ(customName(typed), kept) << typed;
}

TEST_F(devicesFixture, renamingKeepsTheHistoryAndABlankNameRestoresTheOriginal) {
  remember();
  editRow("desk", [](QDialog* d) {
    fieldNamed(d, "自定义名称")->setText(QString(40, QLatin1Char('n')));
    pressButton(d, "保存");
  });
  EXPECT_EQ(rule("off-1").CustomName, std::string(32, 'n'));
  // The item is still there because a custom name is not among the changes that clear the history.
  EXPECT_EQ(c.clipboard.history.items().size(), 1u);
  EXPECT_EQ(c.status.statusLine(), "设置已保存");

  // The row must now be looked up by the shortened name. Clearing the field empties CustomName,
  // and shownName falls back to "desk".
  editRow(std::string(32, 'n'), [](QDialog* d) {
    fieldNamed(d, "自定义名称")->clear();
    pressButton(d, "保存");
  });
  EXPECT_EQ(rule("off-1").CustomName, "");
  desktopSettings copy = *c.settings.get();
  EXPECT_EQ(deviceRows(c, ui, copy).rows[0].title, "desk   ·   离线");
}

TEST_F(devicesFixture, rulesAsTheEditorLeavesThem) {
  // An empty confirmation means that no question may appear. historyKept is true in the rows where
  // the edit is declined or refused, since those return before the commit.
  struct row {
    const char* what;
    std::function<void(QDialog*)> edit;
    std::string confirmation;
    std::function<void(const desktopSettings&)> check;
    bool historyKept;
  };
  const std::vector<row> rows = {
      {"send only while the chosen source: the source goes",
       [](QDialog* d) {
         // The mode constant serves as the list index, as in the editor. Send-only removes the
         // source chosen on the next line, so the save goes through without a question.
         popupNamed(d, "方向")->setCurrentIndex(static_cast<int>(modeSendOnly));
         popupNamed(d, "来源")->setCurrentIndex(1);
         pressButton(d, "保存");
       },
       {},
       [](const desktopSettings& s) {
         EXPECT_EQ(s.Devices.at("off-1").Mode, modeSendOnly);
         EXPECT_EQ(s.Source, "");
       },
       false},
      {"blocking asks, then sets reconfirm",
       [](QDialog* d) {
         popupNamed(d, "方向")->setCurrentIndex(static_cast<int>(modeBlocked));
         pressButton(d, "保存");
       },
       "阻止设备",
       [](const desktopSettings& s) {
         EXPECT_EQ(s.Devices.at("off-1").Mode, modeBlocked);
         EXPECT_TRUE(s.Devices.at("off-1").Reconfirm);
       },
       false},
      {"blocking declined saves nothing",
       [](QDialog* d) {
         popupNamed(d, "方向")->setCurrentIndex(static_cast<int>(modeBlocked));
         // The group is changed as well, to show that declining the block drops the whole edit and
         // not just the mode.
         fieldNamed(d, "分组")->setText("home");
         pressButton(d, "保存");
       },
       "取消",
       [](const desktopSettings& s) {
         EXPECT_EQ(s.Devices.at("off-1").Mode, modeBoth);
         EXPECT_EQ(s.Devices.at("off-1").Group, "");
       },
       true},
      {"a source outside the active group is refused",
       [](QDialog* d) {
         // Group "work" against active group "home" ends in a notice with a single button; neither
         // the source nor the active group may be stored.
         fieldNamed(d, "分组")->setText("work");
         fieldNamed(d, "当前分组，留空为全部")->setText("home");
         popupNamed(d, "来源")->setCurrentIndex(1);
         pressButton(d, "保存");
       },
       "知道了",
       [](const desktopSettings& s) {
         EXPECT_EQ(s.Source, "");
         EXPECT_EQ(s.Active, "");
       },
       true},
      {"a source in the active group, letter case aside",
       [](QDialog* d) {
         // The spaces are trimmed and the capital is kept: "Home" is stored, yet it matches the
         // active group "home".
         fieldNamed(d, "分组")->setText(" Home ");
         fieldNamed(d, "当前分组，留空为全部")->setText("home");
         popupNamed(d, "来源")->setCurrentIndex(1);
         pressButton(d, "保存");
       },
       {},
       [](const desktopSettings& s) {
         EXPECT_EQ(s.Source, "off-1");
         EXPECT_EQ(s.Active, "home");
         EXPECT_EQ(s.Devices.at("off-1").Group, "Home");
       },
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one fixture, so the rules, source and group left by the previous row are
    // reset first. Otherwise blocking a device that is already blocked would ask nothing.
    SetUp();
    settings([](desktopSettings& s) {
      s.Source.clear();
      s.Active.clear();
    });
    remember();
    editRow("desk", r.edit, r.confirmation);
    r.check(*c.settings.get());
    EXPECT_EQ(c.clipboard.history.items().size(), r.historyKept ? 1u : 0u);
    // Emptied so that the next row starts from zero and its count of 1 or 0 reflects its own save.
    c.clipboard.history.clear();
  }
}

TEST_F(devicesFixture, savingClosesExactlyTheSessionsWhoseRulesChanged) {
  auto one = connect("peer-1");
  auto two = connect("peer-2");
  // Held from before the save, so the ready flag can still be read once the session has left the
  // live list.
  auto p1 = testkit::registered(c.sessions, "peer-1");
  auto p2 = testkit::registered(c.sessions, "peer-2");
  editRow(
      "box",
      [](QDialog* d) {
        // The first row is a connected "box"; both are, so the order decides: peer-1 sorts first.
        popupNamed(d, "方向")->setCurrentIndex(static_cast<int>(modeBlocked));
        pressButton(d, "保存");
      },
      "阻止设备");
  auto s = c.settings.get();
  ASSERT_EQ(s->Devices.count("peer-1") + s->Devices.count("peer-2"), 2u);
  // Which of the two was blocked is read from the saved settings, so the checks below hold for
  // either order of the rows.
  bool firstBlocked = s->Devices.at("peer-1").Mode == modeBlocked;
  auto& blockedPeer = firstBlocked ? p1 : p2;
  auto& otherPeer = firstBlocked ? p2 : p1;
  // Waits, because the closing may finish after the save returns. The other session must still be
  // ready at that point.
  EXPECT_TRUE(testkit::eventually([&] { return !blockedPeer->ready.load(); }));
  EXPECT_TRUE(otherPeer->ready.load());
  EXPECT_EQ(c.sessions.live().size(), 1u);
}

TEST_F(devicesFixture, autoReceiveAsksFirstAndIsRefusedWhereNothingMayArrive) {
  struct row {
    const char* what;
    bool disableDelivery;
    std::string confirmation;
    bool on;
  };
  const std::vector<row> rows = {
      {"confirmed", false, "自动接收", true},
      {"declined", false, "取消", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Turns the flag off again; a rule that already receives automatically would raise no
    // question.
    SetUp();
    editRow(
        "desk",
        [](QDialog* d) {
          // The same text labels the segment in the editor and the confirming button of the
          // question, so r.confirmation repeats it in the first row.
          pressButton(d, "自动接收");
          pressButton(d, "保存");
        },
        r.confirmation);
    EXPECT_EQ(rule("off-1").AutoReceive, r.on);
  }
  // With direct transfers blocked the editor offers no choice and says why.
  settings([](desktopSettings& s) { s.DisableDelivery = true; });
  // Starts as true, so the test fails if the editor never opens and the search below does not run.
  bool segments = true;
  editRow("desk", [&](QDialog* d) {
    segments = false;
    for (auto* b : d->findChildren<QPushButton*>()) segments |= b->text() == "自动接收";
    pressButton(d, "取消");
  });
  EXPECT_FALSE(segments);
}

}  // namespace
}  // namespace ferrow
