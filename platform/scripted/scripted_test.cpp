/*
 * Checks the scripted desktop's own rules, on which tests built on it depend. The tests act as
 * user and other applications through copy, fill and press, then use the desktop interface as the
 * app would and compare counts, callbacks and recorded requests. Each test has its own desktop,
 * but the steps inside a test build on each other: flags such as holdReads and failWrites stay
 * set, and later expectations count from earlier steps.
 */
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
  // A plan is a function from the offered types to the wanted ones, in order of preference. Reads
  // are not held here, so the result is ready on the next line.
  d.readClipboard([](const auto&) { return std::vector<std::string>{std::string(fileURLType)}; });
  auto files = d.clipboardRead();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->has(fileURLType));
  EXPECT_EQ(files->files, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(d.copyOwner().pid, 7);

  // A clear and the write after it are one change, as on the real desktops.
  auto before = d.changeCount();
  ASSERT_TRUE(d.clearContents());
  EXPECT_EQ(d.changeCount(), before);
  ASSERT_TRUE(d.setString("hello", textType));
  EXPECT_EQ(d.changeCount(), before + 1);
  EXPECT_EQ(reported, 1);
  // Text alone is left: the write after the clear emptied the file list as well, and with it the
  // two file types.
  EXPECT_EQ(d.types(), std::vector<std::string>{std::string(textType)});
  EXPECT_EQ(d.dataForType(textType), "hello");
  EXPECT_FALSE(d.copyOwner().known());

  d.failWrites = true;
  before = d.changeCount();
  EXPECT_FALSE(d.setData("png", pngType));
  // The count moves even though the write failed, so a caller cannot take an unchanged count as
  // the sign of failure.
  EXPECT_EQ(d.changeCount(), before + 1);
}

// Ignores what is offered and asks for the image first, so text is the fallback when there is no
// image.
std::vector<std::string> imageThenText(const std::vector<std::string>&) {
  return {std::string(pngType), std::string(textType)};
}

TEST(scriptedDesktop, readsFollowThePlanAndMayBeHeldLikeASlowOwner) {
  scriptedDesktop d;
  int finished = 0;
  d.onClipboardRead([&] { ++finished; });
  d.copy({{std::string(textType), "caption"}, {std::string(pngType), "png"}});
  d.readClipboard(imageThenText);
  auto read = d.clipboardRead();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->change, d.changeCount());
  // The text is on the pasteboard too, but the plan stops at the first type that gives data.
  EXPECT_EQ(read->data, (std::map<std::string, std::string, std::less<>>{{std::string(pngType), "png"}}));
  EXPECT_EQ(finished, 0);  // finished at once: nothing to report later

  // An owner still filling the clipboard: a read made again sees what it added.
  d.holdReads = true;
  // An empty copy is still a new change, so the image read before it no longer counts.
  d.copy({});
  d.readClipboard(imageThenText);
  EXPECT_FALSE(d.clipboardRead());
  d.fill({{std::string(textType), "late"}});
  ASSERT_TRUE(d.finishRead());
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(d.clipboardRead());
  // No image was added, so the plan goes on to the text that arrived while the read was held.
  EXPECT_EQ(d.clipboardRead()->dataFor(textType), "late");
  EXPECT_EQ(d.readsStarted, 2);

  // A change drops the read under way and the finished one.
  d.readClipboard(imageThenText);
  d.copyText("newer");
  EXPECT_FALSE(d.reading());
  EXPECT_FALSE(d.finishRead());
  EXPECT_FALSE(d.clipboardRead());

  // Set after copyText, since each copy resets the flag. Reads are still held, so finishRead is
  // needed to get the timed-out result.
  d.ownerFrozen = true;
  d.readClipboard(imageThenText);
  ASSERT_TRUE(d.finishRead());
  EXPECT_TRUE(d.clipboardRead()->timedOut);
  EXPECT_TRUE(d.clipboardRead()->types.empty());
}

TEST(scriptedDesktop, hotKeysDialogsAndTick) {
  scriptedDesktop d;
  // Written in lower case on purpose: the comparison uses the parsed keys, not their spelling.
  d.takenKeys.insert("ctrl+v");
  int pressed = 0;
  EXPECT_EQ(d.registerHotKey("Ctrl+V", [&] { ++pressed; }), hotKeyStatus::taken);
  // A callback that unregisters its own keys, as the paste hot key does.
  EXPECT_EQ(d.registerHotKey("Ctrl+Alt+C", [&] { ++pressed, d.unregisterHotKey("ctrl+alt+c"); }),
            hotKeyStatus::ok);
  EXPECT_TRUE(d.press("Alt+Ctrl+C"));
  EXPECT_FALSE(d.press("Ctrl+Alt+C"));
  // One press reached a callback: the taken keys were never registered, and the second press found
  // its keys gone.
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(d.registerHotKey("Ctrl+Hyper+C", [] {}), hotKeyStatus::unsupported);

  d.answerAlert(1);
  EXPECT_EQ(d.alert("t", "m", {"OK", "Cancel"}), 1);
  EXPECT_EQ(d.alerts.at(0).buttons.at(1), "Cancel");
  EXPECT_THROW(d.alert("unanswered", "", {"OK"}), std::logic_error);
  // Two buttons are numbered 0 and 1, so 2 is the first answer out of range.
  d.answerAlert(2);
  EXPECT_THROW(d.alert("two buttons", "", {"OK", "Cancel"}), std::logic_error);

  int ticks = 0;
  d.startTick(std::chrono::milliseconds(120), [&] {
    if (++ticks == 2) d.stopTick();  // stopping from inside the tick
  });
  EXPECT_EQ(d.tickPeriod, std::chrono::milliseconds(120));
  EXPECT_TRUE(d.runTick());
  EXPECT_TRUE(d.runTick());
  // The second tick stopped the timer, so the third call finds nothing to run and the counter
  // stays at 2.
  EXPECT_FALSE(d.runTick());
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace ferrow
