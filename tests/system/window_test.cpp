// The main window as the users of separate computers see and drive it: what the overview shows of
// a paired computer, the footer's pause, the device dialog's block, and the nearby list.
#include "tests/system/fixture.h"

namespace ferrow::bed {
namespace {

// Long enough for many ticks and a discovery pass; a copy that has not left by then stays.
constexpr auto settleTime = 2500ms;

TEST_F(bedTest, overviewShowsThePeerAndTheFooterPausesSyncOnBoth) {
  computer& a = started("a");
  computer& b = started("b");
  must(pair(a, b));
  EXPECT_TRUE(
      waitFor([&] { return findStarting(a, "label", "已连接   ·   " + b.hostName()).has_value(); }, 5s))
      << "A's overview shows:" << shownControls(a);
  must(carry(b, a, freshText("before the pause"), 5s));

  ASSERT_TRUE(waitFor([&] { return a.press("暂停同步"); }, 3s));
  EXPECT_TRUE(waitFor([&] { return a.find("label", "●  已暂停").has_value(); }, 3s)) << shownControls(a);
  EXPECT_TRUE(showsSessions(b, 0, 10s)) << "B still shows " << b.sessions().value_or(-1);
  std::string text = freshText("while paused");
  must(b.desk().copy(text));
  std::this_thread::sleep_for(settleTime);
  EXPECT_NE(a.desk().paste(), text);

  // Resumed, the two connect again by themselves.
  ASSERT_TRUE(waitFor([&] { return a.press("继续同步"); }, 3s));
  EXPECT_TRUE(showsSessions(a, 1, 20s));
}

TEST_F(bedTest, deviceDialogBlocksThePeerAndItsCopiesStopArriving) {
  computer& a = started("a");
  computer& b = started("b");
  must(pair(a, b));
  ASSERT_TRUE(waitFor([&] { return a.press("设备"); }, 3s));
  ASSERT_TRUE(a.waitWindow("设备与传输", 5s));
  // The row shows B connected, with its address and route.
  EXPECT_TRUE(findStarting(a, "label", b.ip + "   ·   ", "设备与传输").has_value()) << shownControls(a);
  ASSERT_TRUE(
      waitFor([&] { return clickStarting(a, "push button", "设置 " + b.hostName(), "设备与传输"); }, 3s))
      << shownControls(a);
  // The rule editor: the direction list reads its current entry; its last one is "已阻止".
  std::optional<control> direction;
  ASSERT_TRUE(waitFor(
      [&] {
        direction = a.find("combo box", "1  ·  双向");
        return direction.has_value();
      },
      5s))
      << shownControls(a);
  a.desk().click(direction->centreX(), direction->centreY());
  std::this_thread::sleep_for(500ms);
  a.desk().key("End");
  a.desk().key("Return");
  ASSERT_TRUE(waitFor([&] { return a.press("保存"); }, 3s));
  ASSERT_TRUE(waitFor([&] { return a.press("阻止设备"); }, 5s)) << shownControls(a);

  EXPECT_TRUE(showsSessions(a, 0, 10s)) << "A still shows " << a.sessions().value_or(-1);
  std::string text = freshText("from a blocked computer");
  must(b.desk().copy(text));
  std::this_thread::sleep_for(settleTime);
  EXPECT_NE(a.desk().paste(), text);
  EXPECT_FALSE(showsSessions(a, 1, 2s));
}

TEST_F(bedTest, nearbyListShowsAnUnpairedComputerAndPairsIt) {
  computer& a = started("a");
  computer& c = started("c");
  // The nearby row's button reads "配对" and, to a screen reader, the computer's alias after it.
  std::optional<control> row;
  ASSERT_TRUE(waitFor(
      [&] {
        row = findStarting(a, "push button", "配对 ");
        return row && findStarting(a, "label", c.ip).has_value();
      },
      15s))
      << "A's window shows:" << shownControls(a);
  a.desk().click(row->centreX(), row->centreY());
  std::string codeA = must(shownCode(a, 15s));
  std::string codeC = must(shownCode(c, 15s));
  EXPECT_EQ(codeA, codeC);
  must(answer(c, allowButton));
  must(answer(a, allowButton));
  EXPECT_TRUE(showsSessions(a, 1, 10s));
  EXPECT_TRUE(showsSessions(c, 1, 10s));
}

}  // namespace
}  // namespace ferrow::bed
