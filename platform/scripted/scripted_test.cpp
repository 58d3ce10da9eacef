#include "platform/scripted/scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ferrow {
namespace {

TEST(scriptedDesktop, ownWritesCountButAreNotReportedAsCopies) {
  scriptedDesktop d;
  int reported = 0;
  d.onClipboardChanged([&] { ++reported; });
  d.copyFiles({"/tmp/a", "/tmp/b"}, {{"org.gnome.nautilus"}, 7, "nautilus"});
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(d.hasType(fileURLType));
  EXPECT_EQ(d.copyOwner().pid, 7);

  auto before = d.changeCount();
  ASSERT_TRUE(d.clearContents());
  ASSERT_TRUE(d.setString("hello", textType));
  EXPECT_EQ(d.changeCount(), before + 2);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(d.types(), std::vector<std::string>{std::string(textType)});
  EXPECT_EQ(d.stringForType(textType), "hello");
  EXPECT_FALSE(d.copyOwner().known());

  d.failWrites = true;
  before = d.changeCount();
  EXPECT_FALSE(d.setData("png", pngType));
  EXPECT_EQ(d.changeCount(), before + 1);
}

TEST(scriptedDesktop, hotKeysDialogsAndTick) {
  scriptedDesktop d;
  d.takenKeys.insert("ctrl+v");
  int pressed = 0;
  EXPECT_EQ(d.registerHotKey("Ctrl+V", [&] { ++pressed; }), hotKeyStatus::taken);
  // A callback that unregisters its own keys, as the paste hot key does.
  EXPECT_EQ(d.registerHotKey("Ctrl+Alt+C", [&] { ++pressed, d.unregisterHotKey("ctrl+alt+c"); }),
            hotKeyStatus::ok);
  EXPECT_TRUE(d.press("Alt+Ctrl+C"));
  EXPECT_FALSE(d.press("Ctrl+Alt+C"));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(d.registerHotKey("Ctrl+Hyper+C", [] {}), hotKeyStatus::unsupported);

  d.answerAlert(1);
  EXPECT_EQ(d.alert("t", "m", {"OK", "Cancel"}), 1);
  EXPECT_EQ(d.alerts.at(0).buttons.at(1), "Cancel");
  EXPECT_THROW(d.alert("unanswered", "", {"OK"}), std::logic_error);
  d.answerAlert(2);
  EXPECT_THROW(d.alert("two buttons", "", {"OK", "Cancel"}), std::logic_error);

  int ticks = 0;
  d.startTick(std::chrono::milliseconds(120), [&] {
    if (++ticks == 2) d.stopTick();  // stopping from inside the tick
  });
  EXPECT_EQ(d.tickPeriod, std::chrono::milliseconds(120));
  EXPECT_TRUE(d.runTick());
  EXPECT_TRUE(d.runTick());
  EXPECT_FALSE(d.runTick());
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace ferrow
