// The tray and the home window under Qt's offscreen platform, with the tray's presence played by
// the test.
#include "app/tray.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "core/locale.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// The app's side: the tray's presence as the test sets it, the commands recorded, and, when
// withWindow, a main window of its own whose showings are counted.
struct playedTray : trayHost {
  bool tray = true;
  bool withWindow = false;
  int shown = 0;
  std::vector<command> commands;
  void pressed(command cmd) override { commands.push_back(cmd); }
  bool trayPresent() override { return tray; }
  bool ownWindow() override { return withWindow; }
  void showOwnWindow() override { ++shown; }
};

struct trayFixture : testing::Test {
  QApplication& app = testApp();  // before any widget
  playedTray host;
  bool& tray = host.tray;
  std::vector<command>& pressed = host.commands;
  trayHome home{host};
};

TEST_F(trayFixture, theHomeWindowStandsInWhileTheTrayIsGone) {
  ASSERT_TRUE(home.hasTray());
  EXPECT_TRUE(home.iconShown());
  EXPECT_EQ(home.window(), nullptr) << "no window while the tray holds the icon";
  home.setItemTitle(command::status, "已连接 box");

  tray = false;  // the panel quit
  home.checkTray();
  EXPECT_FALSE(home.hasTray());
  EXPECT_FALSE(home.iconShown());
  ASSERT_NE(home.window(), nullptr);
  EXPECT_TRUE(home.window()->isVisible());
  // It shows what the menu shows now, and its buttons act like the menu's items.
  QLabel* status = home.window()->findChild<QLabel*>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text().toStdString(), "已连接 box");
  for (auto* b : home.window()->findChildren<QPushButton*>())
    if (b->text().toStdString() == tr("设置")) QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(pressed, std::vector<command>{command::preferences});
  // Closing only minimises it: it is the only way back into the app.
  home.window()->close();
  EXPECT_TRUE(home.window()->isVisible());

  tray = true;  // the panel is back
  home.checkTray();
  EXPECT_TRUE(home.hasTray());
  EXPECT_TRUE(home.iconShown());
  // With the icon back, closing the window hides it.
  home.window()->showNormal();
  home.window()->close();
  EXPECT_FALSE(home.window()->isVisible());
}

TEST_F(trayFixture, aNewLanguageRetitlesTheItems) {
  tray = false;
  home.checkTray();
  ASSERT_NE(home.window(), nullptr);
  setLanguage(2);
  home.retranslate();
  std::vector<std::string> buttons;
  for (auto* b : home.window()->findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
  setLanguage(0);
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Settings"), buttons.end());
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "设置"), buttons.end());
}

TEST(trayHome, theAppsOwnWindowStandsInWhereItIsGiven) {
  testApp();
  playedTray host;
  host.tray = false;
  host.withWindow = true;
  bool& tray = host.tray;
  const int& shown = host.shown;
  trayHome home(host);
  EXPECT_EQ(home.window(), nullptr) << "no small home window beside the app's own";
  EXPECT_EQ(shown, 0) << "the app decides how its window shows at start";
  tray = true;
  home.checkTray();
  tray = false;  // the panel quit
  home.checkTray();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(home.window(), nullptr);
}

TEST_F(trayFixture, theTimerLooksForTheTray) {
  tray = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home.hasTray(); }, 3 * 1000 * trayCheckPeriod.count()));
  EXPECT_TRUE(home.window() && home.window()->isVisible());
}

// The home window in every language, with a status line of one and of three lines: nothing cut.
TEST(trayHomeWindow, textsFitInEveryLanguage) {
  testApp();
  const std::string statuses[] = {
      "已连接 box",
      "Mac mini 已重连，文件通知已补发，请再次粘贴 · Mac mini 已重连，文件通知已补发，请再次粘贴 · "
      "Mac mini 已重连，文件通知已补发，请再次粘贴",
      "第一行\n第二行",
  };
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    playedTray host;
    host.tray = false;
    trayHome home(host);
    home.showWindow();
    for (const auto& s : statuses) {
      home.setItemTitle(command::status, s);
      QApplication::processEvents();  // the layout settles
      for (const auto& fault : clippedTexts(home.window()))
        ADD_FAILURE() << languages[language].code << ": " << fault;
      // Everything inside the window, the window no smaller than its layout needs.
      EXPECT_GE(home.window()->height(), home.window()->layout()->totalHeightForWidth(home.window()->width()))
          << languages[language].code << " " << s;
    }
  }
  setLanguage(0);
}

}  // namespace
}  // namespace ferrow
