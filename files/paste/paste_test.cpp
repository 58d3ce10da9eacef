/*
 * Drives the paste functions against a real instance whose one session leads to a raw peer, with a
 * scripted desktop and host standing in for the user. The fixture receives a three-item offer
 * first, and the tests then paste it, let it lapse or replace it. Results are read in three
 * places: the file note, the panels and alerts the desktop recorded, and the request frame that
 * reached the peer. A session takes one paste at a time, so the order of steps within a test
 * matters.
 */
#include "files/paste/paste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/locale.h"
#include "files/stream/stream_testing.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;
using namespace streamtest;

const node source = tailNode("node-src", "source.tail4e2.ts.net", "100.64.0.9");
constexpr int64_t offerId = 0x514D011300000005;

// The app's side, as a test sees it.
struct testHost final : pasteHost {
  // chooseFolder calls this after its first check of the offer and before the panel opens, so
  // onRelease can change state at just that point.
  void releaseKey() override {
    ++released;
    if (onRelease) onRelease();
  }
  // Each call uses up one scripted answer, so a test can let the front application change between
  // two calls.
  bool fileManagerInFront() override {
    if (inFront.empty()) return true;
    bool front = inFront.front();
    inFront.pop_front();
    return front;
  }
  void offerFiles(const std::vector<std::string>& paths) override { offered.push_back(paths); }
  int released = 0;
  std::function<void()> onRelease;
  std::deque<bool> inFront;  // answers of fileManagerInFront, in order; empty: always
  std::vector<std::vector<std::string>> offered;
};

// One instance with a session to a raw peer that has offered three items.
class pasting : public ::testing::Test {
 protected:
  // Waits until the offer has come through the session as an event, so the tests hold the same
  // event the app would be given.
  void SetUp() override {
    raw = startRaw(in, source);
    raw.send(offerFrame(offerId, 3));
    auto e = in.sessions.events.takeUntil(clock::now() + 30s);
    ASSERT_TRUE(e);
    offer = *e;
  }
  std::string fileLine() { return in.status.fileStatus(); }
  // The paste request the raw peer got, or 0.
  int64_t requested() {
    // Takes the next frame off the connection, so a second call looks for a later request.
    std::string f = raw.frame();
    if (kindOf(f) != kindPasteRequest) return 0;
    int64_t id = 0;
    // The id is the 8 bytes after the kind byte; memcpy copes with the unaligned position.
    std::memcpy(&id, f.data() + 1, 8);
    return id;
  }

  // A receiver must exist for pull to start; nothing is received in these tests.
  static fileHooks idleReceiver() {
    fileHooks hooks;
    hooks.receiveFiles = [](conn&, const std::string&, const noteFn&, const progressFn&) {};
    return hooks;
  }
  instance in{hubParts{code, {}, idleReceiver()}};
  rawPeer raw;
  event offer;
  scriptedDesktop desk;
  testHost host;
  // Holds references to desk, the sessions and host, so it must be declared after them.
  pasteFlow flow{desk, in.sessions, host};
  tempFolder dest;
};

// The rows share one session and run in order. The first five are refused before pull is reached,
// the sixth sends the request, and the seventh fails because that request is still pending.
TEST_F(pasting, StartPasteOutcomes) {
  put(dest.path() / "file", "x");
  struct row {
    const char* what;
    std::function<event()> offerNow;
    std::string path;
    std::string note;
  };
  auto same = [this] { return offer; };
  const std::vector<row> rows{
      {"clipboard moved on",
       [this] {
         // validOffer wants the versions to be equal, so a difference of one is enough to refuse
         // the offer.
         event e = offer;
         e.version += 1;
         return e;
       },
       dest.path().string(), tr("文件通知已失效，请在来源电脑重新复制")},
      {"relative path", same, "dest", tr("没有找到本地目录，请点「粘贴到文件夹…」")},
      {"empty path", same, "", tr("没有找到本地目录，请点「粘贴到文件夹…」")},
      {"a file", same, (dest.path() / "file").string(), tr("目标目录无法访问，请点「粘贴到文件夹…」")},
      {"gone", same, (dest.path() / "gone").string(), tr("目标目录无法访问，请点「粘贴到文件夹…」")},
      {"a folder", same, dest.path().string(), tr("已向来源请求文件")},
      {"a second paste while the first is pending", same, dest.path().string(), tr("文件已失效或正在接收")},
  };
  for (const auto& r : rows) {
    startPaste(flow, r.path, r.offerNow());
    EXPECT_EQ(fileLine(), r.note) << r.what;
  }
  // The accepted row is what reached the peer, and it also set the last folder.
  EXPECT_EQ(requested(), offerId);
  EXPECT_EQ(flow.lastFolder, dest.path().string());
}

TEST_F(pasting, WithdrawnOfferIsNoLongerValid) {
  EXPECT_TRUE(validOffer(in.sessions, offer));
  raw.send(headerBytes(kindWithdrawal, offerId));
  // Sending does not wait for the session to handle the frame, so the result is polled.
  EXPECT_TRUE(eventually([&] { return !validOffer(in.sessions, offer); }));
  // An event without a source must be refused rather than dereferenced.
  EXPECT_FALSE(validOffer(in.sessions, event{}));
  in.paused = true;
  EXPECT_FALSE(validOffer(in.sessions, offer));
}

TEST_F(pasting, FileManagerFolderWhenItTellsElseTheChooserAtOnce) {
  desk.folderInFront = dest.path().string();
  fileManagerPaste(flow, offer);
  EXPECT_TRUE(desk.panels.empty());
  EXPECT_TRUE(desk.alerts.empty());
  EXPECT_EQ(requested(), offerId);

  // The session is busy with that paste; a new offer is needed for the next one.
  raw.send(offerFrame(offerId + 1, 2));
  auto e = in.sessions.events.takeUntil(clock::now() + 30s);
  ASSERT_TRUE(e);
  tempFolder other;
  // An empty folder without an error means the file manager does not tell, which leads to the
  // chooser with no alert.
  desk.folderInFront = "";
  // The trailing slash checks that chooseFolder strips it: lastFolder is compared without it
  // below.
  desk.panelAnswers.push_back({other.path().string() + "/"});
  {
    // The first paste is over: the request is cleared as a received stream would.
    peerPtr p = registered(in.sessions, source.ID);
    p->endPaste();
  }
  fileManagerPaste(flow, *e);
  ASSERT_EQ(desk.panels.size(), 1u);
  // The chooser starts in dest because the first paste made it the last folder.
  EXPECT_EQ(desk.panels[0].folder, dest.path().string());
  EXPECT_FALSE(desk.panels[0].files);
  EXPECT_TRUE(desk.panels[0].folders);
  EXPECT_TRUE(desk.panels[0].createFolders);
  EXPECT_EQ(desk.panels[0].message, trCount("从已配对电脑接收 %d 项", 2, 2));
  // One release for two pastes: the direct one opens no panel and leaves the key alone.
  EXPECT_EQ(host.released, 1);
  EXPECT_TRUE(desk.alerts.empty());
  EXPECT_EQ(requested(), offerId + 1);
  EXPECT_EQ(flow.lastFolder, other.path().string());
}

// The chooser opens where files are likely wanted: the last folder pasted into, else the receiving
// folder (or the nearest folder above it that exists), never the process's working directory.
TEST_F(pasting, TheChooserStartsInTheLastOrTheReceivingFolder) {
  // Only dest and dest/inbox exist, so the second case has to climb from new/Ferrow past new to
  // dest.
  fs::create_directories(dest.path() / "inbox");
  struct {
    const char* what;
    std::string inbox, last, start;
  } cases[] = {
      {"receiving folder", (dest.path() / "inbox").string(), "", (dest.path() / "inbox").string()},
      {"receiving folder not made yet", (dest.path() / "new" / "Ferrow").string(), "", dest.path().string()},
      {"last folder", (dest.path() / "inbox").string(), dest.path().string(), dest.path().string()},
  };
  for (const auto& c : cases) {
    desktopSettings s;
    s.Inbox = c.inbox;
    in.settings.publish(std::make_shared<const desktopSettings>(s));
    flow.lastFolder = c.last;
    desk.panels.clear();
    // Cancelling returns before startPaste, so the offer stays unused and serves the next case
    // too.
    desk.panelAnswers.push_back({});  // cancelled
    chooseFolder(flow, offer);
    ASSERT_EQ(desk.panels.size(), 1u) << c.what;
    EXPECT_EQ(desk.panels[0].folder, c.start) << c.what;
  }
}

TEST_F(pasting, AFailedFileManagerQueryIsToldBeforeTheChooser) {
  struct row {
    int error;
    int button;  // 0: choose a folder, 1: cancel
  };
  // The cancelled rows come first and send nothing, so the session is still free when the last row
  // pastes.
  const std::vector<row> rows{{fileManagerTimedOut, 1}, {fileManagerRefused, 1}, {fileManagerFailed, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error);
    desk.alerts.clear();
    desk.panels.clear();
    desk.folderInFront = "";
    desk.folderError = r.error;
    desk.answerAlert(r.button);
    if (r.button == 0) desk.panelAnswers.push_back({dest.path().string()});
    fileManagerPaste(flow, offer);
    ASSERT_EQ(desk.alerts.size(), 1u);
    EXPECT_EQ(desk.alerts[0].title, tr("无法读取文件管理器的目标文件夹"));
    EXPECT_EQ(desk.alerts[0].message,
              finderReason(r.error) + tr("\n你仍可直接选择接收位置，文件只会在确认位置后下载。"));
    EXPECT_EQ(desk.alerts[0].buttons, (std::vector<std::string>{tr("选择文件夹"), tr("取消")}));
    EXPECT_EQ(desk.panels.size(), r.button == 0 ? 1u : 0u);
    // A cancelled alert leaves the reason as the note; going on replaces it with the outcome of
    // the paste.
    EXPECT_EQ(fileLine(), r.button == 0 ? tr("已向来源请求文件") : finderReason(r.error));
  }
  EXPECT_EQ(requested(), offerId);
}

TEST_F(pasting, FocusLostDuringTheQueryOnlyNotes) {
  desk.folderInFront = dest.path().string();
  // The first answer lets the query start, the second comes after it. The folder itself is valid,
  // so the lost focus alone stops the paste.
  host.inFront = {true, false};
  fileManagerPaste(flow, offer);
  EXPECT_EQ(fileLine(), tr("窗口已切换，请回到目标文件夹再粘贴。"));
  EXPECT_TRUE(desk.alerts.empty());
  EXPECT_TRUE(desk.panels.empty());
}

TEST_F(pasting, NothingHappensOutsideAFileManager) {
  // One answer is enough: the second call returns at the missing offer, before asking what is in
  // front.
  host.inFront = {false};
  fileManagerPaste(flow, offer);
  fileManagerPaste(flow, std::nullopt);
  EXPECT_TRUE(desk.panels.empty());
  EXPECT_TRUE(desk.alerts.empty());
}

TEST_F(pasting, ChooserWithoutOfferExplains) {
  // The alert appends the current file note to its text, so a known one is set first.
  in.status.fileNote("last note");
  desk.answerAlert(0);
  chooseFolder(flow, std::nullopt);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, tr("没有待接收的文件"));
  EXPECT_EQ(desk.alerts[0].message, tr("请先在已连接的电脑上重新复制文件或文件夹。\n") + "last note");
  EXPECT_TRUE(desk.panels.empty());
}

TEST_F(pasting, OfferSupersededWhileTheChooserIsOpenIsRefused) {
  desk.panelAnswers.push_back({dest.path().string()});
  event stale = offer;
  // Something newer arrives while the panel is open.
  host.onRelease = [&] { in.sessions.version += 1; };
  chooseFolder(flow, stale);
  EXPECT_EQ(fileLine(), tr("文件通知已失效，请在来源电脑重新复制"));
}

TEST_F(pasting, ChooseSourceOffersLocalPaths) {
  // The second path is normalized to /tmp/c. Neither has to exist, since chooseSource does not
  // look at the disk.
  desk.panelAnswers.push_back({"/tmp/a", "/tmp/b/../c"});
  chooseSource(flow);
  ASSERT_EQ(desk.panels.size(), 1u);
  EXPECT_TRUE(desk.panels[0].multiple);
  EXPECT_TRUE(desk.panels[0].files && desk.panels[0].folders);
  EXPECT_EQ(host.offered, (std::vector<std::vector<std::string>>{{"/tmp/a", "/tmp/c"}}));
  EXPECT_EQ(fileLine(), trCount("已发出 %d 项文件通知，等待对端粘贴", 2, 2));

  // One item over the limit. This refusal goes to the status line, not to the file note.
  desk.panelAnswers.push_back(std::vector<std::string>(sourceItemsMax + 1, "/tmp/x"));
  chooseSource(flow);
  EXPECT_EQ(in.status.statusLine(), tr("单次最多选择 5 万项"));
  // The relative path is filtered out, which leaves nothing to offer.
  desk.panelAnswers.push_back({"relative"});
  chooseSource(flow);
  EXPECT_EQ(fileLine(), tr("请选取本地文件或文件夹"));
  // Still the single offer from the first call: both refusals stopped before offerFiles.
  EXPECT_EQ(host.offered.size(), 1u);

  in.paused = true;
  desk.answerAlert(0);
  chooseSource(flow);
  EXPECT_EQ(desk.alerts.back().title, tr("没有可用连接"));
}

TEST(finderReason, LinuxTexts) {
  struct row {
    int code;
    std::string want;
  };
  const std::vector<row> rows{
      {0, tr("本次访问成功")},
      {focusChanged, tr("窗口已切换，请回到目标文件夹再粘贴。")},
      {fileManagerRefused, tr("文件管理器拒绝了查询，请手动选择接收位置。")},
      {fileManagerUnreadable, tr("请打开普通本地文件夹，或手动选择接收位置。")},
      {fileManagerTimedOut, tr("文件管理器响应超时，请重试。")},
      {fileManagerBusGone, tr("文件管理器未运行或未响应。")},
      {fileManagerFailed, tr("文件管理器返回错误 %d，可手动选择接收位置。", -1)},
      {42, tr("文件管理器返回错误 %d，可手动选择接收位置。", 42)},
  };
  // The code 42 has no case of its own and shows that unknown codes are printed in the text.
  for (const auto& r : rows) EXPECT_EQ(finderReason(r.code), r.want) << r.code;
}

}  // namespace
}  // namespace ferrow
