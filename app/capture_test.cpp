// The capture and apply rules over the scripted desktop, with a real session whose other end the
// test reads and writes byte by byte.
#include "clipboard/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "app/app_testkit.h"
#include "core/locale.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using testkit::rawPeer;

// With no IDs given, the executable name is all that identifies the application, as in the
// windowless owner case below.
application app(std::vector<std::string> ids, std::string exe = {}) {
  return {std::move(ids), 4242, std::move(exe)};
}

// A frame the raw peer read, split into its parts.
struct seen {
  frameKind kind{};
  int64_t id = 0;
  std::string data;
  int32_t count = 0;
};

// Reads the ID at byte 1 and, for offers, the count at byte 9. Text and images have 17 bytes
// before the data and a digest after it: for "hello", substr takes f.size() - 17 - digestSize = 5
// bytes. Other kinds leave data empty and count 0.
seen parse(const std::string& f) {
  seen s;
  s.kind = testkit::kindOf(f);
  std::memcpy(&s.id, f.data() + 1, 8);
  if (s.kind == kindText || s.kind == kindImage) s.data = f.substr(17, f.size() - 17 - digestSize);
  if (s.kind == kindFileOffer) std::memcpy(&s.count, f.data() + 9, 4);
  return s;
}

// One app on a scripted desktop: copies are noticed only when the test calls tick(c), and the
// clock stands still until it moves t. A test assigns connect() to other before it reads frames.
struct captureFixture : testing::Test, testkit::scriptedApp {
  rawPeer other;

  // The next frame that carries content (verified answers and withdrawals skipped).
  seen nextContent() {
    for (;;) {
      seen s = parse(other.frame());
      if (s.kind != kindVerified && s.kind != kindWithdrawal) return s;
    }
  }

  // A copy whose owner answers only once the test finishes the read; ticked, so the read runs.
  void slowCopy(const std::string& text) {
    desk.holdReads = true;
    desk.copyText(text);
    tick(c);
  }

  // Ticks, then proves that nothing but what was read so far went out: a plain copy made now must
  // be the next content frame.
  void expectNothingSent() {
    tick(c);
    // The case may have left a password manager or no known application in front, which could hold
    // the marker back too. Frames arrive in the order sent, so a wrongly sent copy would be read
    // before the marker.
    desk.front = testkit::plainApp();
    desk.copyText("marker", testkit::plainApp());
    t += 1s;
    tick(c);
    seen s = nextContent();
    EXPECT_EQ(s.kind, kindText);
    EXPECT_EQ(s.data, "marker");
  }
};

// Marks a case that sends nothing; it is compared only with sentKind, never with a frame that was
// read.
constexpr frameKind nothingSent = kindKeepAlive;

struct copyCase {
  const char* name;
  std::function<void(desktopSettings&)> settings;
  std::function<void(scriptedDesktop&)> copy;
  frameKind sentKind;  // nothingSent: nothing leaves this computer
  std::string sentData;
  int32_t sentCount;
  std::string status;  // expected status line, when not empty
};

class copyRules : public captureFixture, public testing::WithParamInterface<copyCase> {};

TEST_P(copyRules, decideWhatLeaves) {
  const auto& k = GetParam();
  if (k.settings) settings(k.settings);
  // Connected before the copy, because a copy that a tick saw with neither session nor history is
  // not sent later.
  other = connect();
  desk.front = app({"org.gnome.texteditor"});
  k.copy(desk);
  if (k.sentKind == nothingSent) {
    expectNothingSent();
  } else {
    tick(c);
    seen s = nextContent();
    EXPECT_EQ(s.kind, k.sentKind);
    EXPECT_EQ(s.data, k.sentData);
    EXPECT_EQ(s.count, k.sentCount);
    if (k.sentKind == kindFileOffer) EXPECT_TRUE(hasOfferTag(s.id));
  }
  if (!k.status.empty()) {
    // Searches the whole log by line ending, since the marker copy may have added lines after the
    // expected one.
    auto lines = c.status.logLines();
    bool found =
        std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(k.status); });
    EXPECT_TRUE(found) << k.status;
  }
}

std::vector<std::string> paths(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/home/u/f" + std::to_string(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    cases, copyRules,
    testing::Values(
        copyCase{"plain_text", nullptr, [](auto& d) { d.copyText("hello"); }, kindText, "hello", 0, ""},
        copyCase{"password_manager_in_front_any_case", nullptr,
                 [](auto& d) {
                   d.front = app({"org.KeePassXC.KeePassXC"});
                   d.copyText("secret");
                 },
                 nothingSent, "", 0, "已留在本机"},
        copyCase{"macos_password_manager_id", nullptr,
                 [](auto& d) {
                   d.front = app({"COM.1PASSWORD.1PASSWORD"});
                   d.copyText("secret");
                 },
                 nothingSent, "", 0, "已留在本机"},
        copyCase{"windowless_password_manager_owner", nullptr,
                 [](auto& d) { d.copyText("secret", app({}, "keepassxc")); }, nothingSent, "", 0,
                 "已留在本机"},
        copyCase{"excluded_after_full_width_comma",
                 [](auto& s) { s.Excluded = "org.example.Other，org.example.Notes"; },
                 [](auto& d) {
                   d.front = app({"org.example.notes"});
                   d.copyText("note");
                 },
                 nothingSent, "", 0, "已留在本机"},
        copyCase{"unknown_front_app_with_excluded_list", [](auto& s) { s.Excluded = "org.example.Notes"; },
                 [](auto& d) {
                   d.front = {};
                   d.copyText("note");
                 },
                 nothingSent, "", 0, "已留在本机"},
        copyCase{"unknown_front_app_without_excluded_list", nullptr,
                 [](auto& d) {
                   d.front = {};
                   d.copyText("note");
                 },
                 kindText, "note", 0, ""},
        copyCase{"concealed_text", nullptr,
                 [](auto& d) {
                   d.copy({{std::string(textType), "pw"}, {std::string(concealedType), "secret"}});
                 },
                 nothingSent, "", 0, ""},
        copyCase{"concealed_files", nullptr,
                 [](auto& d) {
                   d.copy({{std::string(transientType), "1"}}, {}, {"/home/u/key.pem"});
                 },
                 nothingSent, "", 0, "来源将此文件标为受保护或临时内容，已跳过"},
        copyCase{"text_at_the_limit", nullptr, [](auto& d) { d.copyText(std::string(textMax, 't')); },
                 kindText, std::string(textMax, 't'), 0, ""},
        copyCase{"text_above_the_limit", nullptr, [](auto& d) { d.copyText(std::string(textMax + 1, 't')); },
                 nothingSent, "", 0, "复制的文字超过 16 MiB，未发送"},
        copyCase{"tiff_only_goes_as_png", nullptr,
                 [](auto& d) {
                   d.copy({{std::string(tiffType), testkit::pngBytes(3, 2)}});
                 },
                 kindImage, testkit::pngBytes(3, 2), 0, ""},
        copyCase{"png_wins_over_tiff", nullptr,
                 [](auto& d) {
                   d.copy({{std::string(tiffType), testkit::pngBytes(9, 9)},
                           {std::string(pngType), testkit::pngBytes(1, 1)}});
                 },
                 kindImage, testkit::pngBytes(1, 1), 0, ""},
        copyCase{
            "image_wins_over_text", nullptr,
            [](auto& d) {
              d.copy({{std::string(textType), "caption"}, {std::string(pngType), testkit::pngBytes(4, 4)}});
            },
            kindImage, testkit::pngBytes(4, 4), 0, ""},
        copyCase{"three_files_offered_by_count", nullptr, [](auto& d) { d.copyFiles(paths(3)); },
                 kindFileOffer, "", 3, "已发出 3 项通知，等待对端粘贴"},
        copyCase{"too_many_files", nullptr, [](auto& d) { d.copyFiles(paths(50'001)); }, nothingSent, "", 0,
                 "无法读取文件列表，请检查粘贴权限或点「选择发送项目…」"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tick passes the copy by for good: it counts as seen, so a later session or history finds
// nothing new.
TEST_F(captureFixture, notCapturedWithoutSessionOrHistory) {
  desk.copyText("early");
  tick(c);
  EXPECT_TRUE(c.clipboard.history.items().empty());
  // Neither a session that connects later nor switching history on sends the earlier copy.
  settings([](auto& s) { s.History = true; });
  other = connect();
  expectNothingSent();
}

TEST_F(captureFixture, historyOnCapturesWithoutSession) {
  settings([](auto& s) { s.History = true; });
  desk.copyText("kept");
  tick(c);
  ASSERT_EQ(c.clipboard.history.items().size(), 1u);
  EXPECT_EQ(c.clipboard.history.items()[0].e.x.data, "kept");
}

TEST_F(captureFixture, localOnlyCoversTheWindowAfterTheArmedCopy) {
  other = connect();
  action(c, command::localOnly);
  EXPECT_TRUE(c.clipboard.board.privateArmed);
  EXPECT_EQ(c.status.statusLine(), tr("下次复制不发送，也不记入历史"));
  desk.copyText("first");
  tick(c);
  EXPECT_FALSE(c.clipboard.board.privateArmed);
  t += 449ms;
  desk.copyText("second");
  tick(c);
  t += 2ms;  // 451 ms after the armed copy
  desk.copyText("third");
  tick(c);
  seen s = nextContent();
  EXPECT_EQ(s.data, "third");
}

// An empty read leaves lastChange one behind the desktop's count, so the next tick reads again.
// The fourth tick gives up and catches up: one first read and three retries make four.
TEST_F(captureFixture, emptyCaptureIsRetriedThreeTimesWithFreshReads) {
  other = connect();
  desk.copy({});  // an application that has not filled the clipboard yet
  int64_t count = desk.changeCount();
  for (int i = 0; i < 3; ++i) {
    tick(c);
    EXPECT_EQ(c.clipboard.board.lastChange, count - 1) << i;
  }
  tick(c);
  EXPECT_EQ(c.clipboard.board.lastChange, count);
  EXPECT_EQ(desk.readsStarted, 4);
}

TEST_F(captureFixture, copyFilledAfterItsFirstReadIsSent) {
  other = connect();
  desk.copy({});
  tick(c);
  desk.fill({{std::string(textType), "filled late"}});
  tick(c);
  EXPECT_EQ(nextContent().data, "filled late");
}

TEST_F(captureFixture, tickGoesOnWhileTheOwnerIsRead) {
  other = connect();
  slowCopy("slow owner");
  ASSERT_TRUE(desk.reading());
  // A file offer touches no clipboard, so it cannot end the read; it is taken up meanwhile.
  other.send(testkit::offerFrame(taggedId(9), 4));
  // The session queues frames on its own task, so the test waits for the event before the tick
  // that drains it.
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  EXPECT_TRUE(c.clipboard.board.pending.has_value());
  EXPECT_EQ(desk.readsStarted, 1);
  ASSERT_TRUE(desk.finishRead());
  tick(c);
  EXPECT_EQ(nextContent().data, "slow owner");
}

TEST_F(captureFixture, newerCopyReplacesTheReadUnderWay) {
  other = connect();
  slowCopy("older");
  desk.copyText("newer");
  tick(c);
  EXPECT_EQ(desk.readsStarted, 2);
  ASSERT_TRUE(desk.finishRead());
  // Only the newer read was left to finish; the older one was dropped when it began.
  EXPECT_FALSE(desk.finishRead());
  tick(c);
  EXPECT_EQ(nextContent().data, "newer");
}

TEST_F(captureFixture, frozenOwnerIsNotAskedAgain) {
  other = connect();
  desk.copyText("never answered");
  desk.ownerFrozen = true;
  for (int i = 0; i < 4; ++i) tick(c);
  EXPECT_EQ(desk.readsStarted, 1);
  EXPECT_EQ(c.status.statusLine(), tr("未能读取刚才复制的内容：来源程序没有响应"));
  expectNothingSent();
}

TEST_F(captureFixture, pausingEndsInterestInTheReadUnderWay) {
  settings([](auto& s) { s.History = true; });
  other = connect();
  slowCopy("copied before the pause");
  action(c, command::pause);
  ASSERT_TRUE(c.paused.load());
  ASSERT_TRUE(desk.finishRead());
  tick(c);
  EXPECT_TRUE(c.clipboard.history.items().empty());
}

struct applyCase {
  const char* name;
  frameKind kind;
  std::string data;
  bool written;
};

class applyRules : public captureFixture, public testing::WithParamInterface<applyCase> {};

TEST_P(applyRules, writeOrIgnore) {
  const auto& k = GetParam();
  other = connect();
  desk.copyText("before", app({"org.gnome.texteditor"}));
  tick(c);
  ASSERT_EQ(nextContent().data, "before");
  // Stamped after the copy here.
  int64_t id = c.sessions.lastStamp() + 1;
  other.send(testkit::clipFrame(k.kind, id, k.data));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  auto count = desk.changeCount();
  tick(c);
  // The sender hears success only for what reached the clipboard.
  EXPECT_EQ(other.frame(), headerBytes(k.written ? kindVerified : kindFilesUnavailable, id));
  std::string type(k.kind == kindText ? textType : pngType);
  std::string now = desk.dataForType(type);
  if (k.written) {
    EXPECT_EQ(now, k.data);
    EXPECT_EQ(c.status.statusLine(), tr("已更新剪贴板"));
    // Set once: programs watching the clipboard never see it cleared first.
    EXPECT_EQ(desk.changeCount(), count + 1);
  } else {
    EXPECT_EQ(desk.dataForType(textType), "before");
    EXPECT_NE(c.status.statusLine(), tr("已更新剪贴板"));
  }
  // What was written is not sent back.
  expectNothingSent();
}

// The limit is on pixels: 10,000 x 5,000 = 50,000,000 is written, 10,000 x 5,001 = 50,010,000 is
// refused. pngBytes makes only a header and filler, so no large image is needed. The last case has
// no PNG signature.
INSTANTIATE_TEST_SUITE_P(cases, applyRules,
                         testing::Values(applyCase{"text", kindText, "from the peer", true},
                                         applyCase{"png", kindImage, testkit::pngBytes(10'000, 5'000), true},
                                         applyCase{"png_over_pixel_limit", kindImage,
                                                   testkit::pngBytes(10'000, 5'001), false},
                                         applyCase{"jpeg", kindImage, "\xFF\xD8\xFF\xE0 not a png", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(captureFixture, failedWriteKeepsTheCountInStep) {
  other = connect();
  desk.failWrites = true;
  other.send(testkit::clipFrame(kindText, 5, "refused"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  EXPECT_EQ(c.status.statusLine(), tr("文字写入失败，请检查剪贴板权限"));
  EXPECT_EQ(other.frame(), headerBytes(kindFilesUnavailable, 5));
  desk.failWrites = false;
  expectNothingSent();
}

// A clip that a newer change made history-only arrived whole: it is verified, not written.
TEST_F(captureFixture, supersededClipIsVerifiedWithoutAWrite) {
  other = connect();
  other.send(testkit::clipFrame(kindText, 6, "older"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  desk.copyText("newer here");
  tick(c);
  EXPECT_EQ(nextContent().data, "newer here");
  tick(c);
  EXPECT_EQ(desk.dataForType(textType), "newer here");
  EXPECT_EQ(other.frame(), headerBytes(kindVerified, 6));
}

// Clips from computers that stamp them, in the order of their stamps whenever they arrive: a
// frame that waited out a fault of the link after a newer copy here, and one stamped the same
// millisecond as the clip shown (the greater identity wins, as on the other computer). Each is
// answered verified and neither written nor listed in the history.
struct lateCase {
  const char* name;
  bool copyHere;  // else the clip shown came from the peer "peer-id"
};

class lateClip : public captureFixture, public testing::WithParamInterface<lateCase> {};

TEST_P(lateClip, isSupersededWheneverItArrives) {
  settings([](auto& s) { s.History = true; });
  other = connect();
  rawPeer second = connect("another-id");  // below "peer-id"
  int64_t stamp = c.sessions.wallMs();
  std::string shown = "shown";
  if (GetParam().copyHere) {
    std::this_thread::sleep_for(2ms);
    desk.copyText(shown);
    tick(c);
    ASSERT_EQ(nextContent().data, shown);
  } else {
    other.send(testkit::clipFrame(kindText, stamp, shown));
    ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
    tick(c);
    ASSERT_EQ(other.frame(), headerBytes(kindVerified, stamp));
  }
  ASSERT_EQ(desk.dataForType(textType), shown);
  auto count = desk.changeCount();
  second.send(testkit::clipFrame(kindText, stamp, "older, arriving late"));
  for (int i = 0; i < 25; ++i) {
    tick(c);
    std::this_thread::sleep_for(4ms);
  }
  std::string answer;
  do answer = second.frame();  // past the copy here, which went to it too
  while (testkit::kindOf(answer) != kindVerified);
  EXPECT_EQ(answer, headerBytes(kindVerified, stamp));
  EXPECT_EQ(desk.dataForType(textType), shown);
  EXPECT_EQ(desk.changeCount(), count);
  ASSERT_FALSE(c.clipboard.history.items().empty());
  EXPECT_EQ(c.clipboard.history.items().front().e.x.data, shown);
  EXPECT_EQ(c.clipboard.history.items().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(cases, lateClip,
                         testing::Values(lateCase{"after_a_copy_here", true},
                                         lateCase{"same_stamp_lower_identity", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A computer of an earlier version stamps nothing: its clips keep arrival order, so one that
// arrives after a copy here is still written.
TEST_F(captureFixture, aPeerWithoutStampsKeepsArrivalOrder) {
  other = connect("peer-id", false);
  desk.copyText("copied here");
  tick(c);
  ASSERT_EQ(nextContent().data, "copied here");
  other.send(testkit::clipFrame(kindText, 3, "from an installed peer"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  EXPECT_EQ(other.frame(), headerBytes(kindVerified, 3));
  EXPECT_EQ(desk.dataForType(textType), "from an installed peer");
}

// The clip last written from a computer without stamps, delivered once more: verified again,
// never written again, and it does not undo what was copied here since.
struct repeatCase {
  const char* name;
  bool copyBetween;  // a copy here between the two deliveries
};

class repeatedClip : public captureFixture, public testing::WithParamInterface<repeatCase> {};

TEST_P(repeatedClip, isNotWrittenAgain) {
  // A peer without stamps, whose count starts again at every start.
  other = connect("peer-id", false);
  std::string frame = testkit::clipFrame(kindText, 9, "once");
  other.send(frame);
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  ASSERT_EQ(other.frame(), headerBytes(kindVerified, 9));
  ASSERT_EQ(desk.dataForType(textType), "once");
  std::string shown = "once";
  if (GetParam().copyBetween) {
    shown = "copied here";
    desk.copyText(shown);
    tick(c);
    ASSERT_EQ(nextContent().data, shown);
  }
  auto count = desk.changeCount();
  other.send(frame);
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  EXPECT_EQ(other.frame(), headerBytes(kindVerified, 9));
  EXPECT_EQ(desk.changeCount(), count);
  EXPECT_EQ(desk.dataForType(textType), shown);
  // A new clip from the same computer is written as ever, also under the same id (it restarted).
  other.send(testkit::clipFrame(kindText, 9, "after a restart"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  EXPECT_EQ(other.frame(), headerBytes(kindVerified, 9));
  EXPECT_EQ(desk.dataForType(textType), "after a restart");
  expectNothingSent();
}

INSTANTIATE_TEST_SUITE_P(cases, repeatedClip,
                         testing::Values(repeatCase{"right_after", false},
                                         repeatCase{"after_a_copy_here", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(captureFixture, receivedOfferBecomesPendingUntilWithdrawn) {
  other = connect();
  other.send(testkit::offerFrame(taggedId(9), 4));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  tick(c);
  ASSERT_TRUE(c.clipboard.board.pending.has_value());
  EXPECT_EQ(c.clipboard.board.pending->x.count, 4);
  EXPECT_EQ(c.status.recentLabel(),
            tr("最近文件   ·   %s", trCount("来自 %s 的 %d 项，接收后显示名称", 4, "box", 4)));
  other.send(headerBytes(kindWithdrawal, taggedId(9)));
  ASSERT_TRUE(testkit::eventually([&] {
    tick(c);
    return !c.clipboard.board.pending.has_value();
  }));
}

}  // namespace
}  // namespace ferrow
