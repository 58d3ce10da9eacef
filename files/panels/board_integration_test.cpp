// Two complete instances over loopback TLS, each with its parcel desk and panels on a scripted
// desktop: the user picks a file and a computer on one, the other accepts, refuses or takes it
// by rule.
#include "files/panels/board.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "base/tls_testing.h"
#include "core/locale.h"
#include "files/parcels/parcels_testkit.h"
#include "platform/qt/dialogs.h"
#include "platform/scripted/scripted.h"
#include "shell/alert_testing.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

using namespace testkit;

const node alpha = tailNode("node-a", "alpha", "100.64.0.1");
const node beta = tailNode("node-b", "beta", "100.64.0.2");

// The app's side: settings are not saved, nothing is offered for pasting, the pages shown are
// recorded, and the receiving folder is the instance's own.
struct side : parcelHost {
  parcelInstance at;
  scriptedDesktop desk;
  parcelPanels ui{desk, at.in.settings, at.in.status, at.in.paused, at.in.sessions, *at.desk, *this};
  std::vector<windowPage> pages;

  bool commit(const desktopSettings&) override { return false; }
  bool offerTo(const std::vector<std::string>&, const peerPtr&) override { return false; }
  void showPage(windowPage page) override { pages.push_back(page); }
  std::string inbox(const desktopSettings& s) override {
    return s.Inbox.empty() ? at.inbox.path().string() : s.Inbox;
  }
};

class overTls : public ::testing::Test {
 protected:
  void SetUp() override {
    testIdentity ia, ib;
    tlsPair t = handshakeBoth(ia, ib);
    a.at.in.sessions.accept(t.client, alpha, beta);
    b.at.in.sessions.accept(t.server, beta, alpha);
    // Registration and the ready and capable flags are reached some time after accept, so the
    // fixture polls for them. A's view of B must be capable as well as ready, because parcelChoose
    // leaves other computers out when the paths come from the menu. B sends nothing, so its view
    // of A needs no such check.
    ASSERT_TRUE(eventually([&] {
      peerPtr pa = registered(a.at.in.sessions, beta.ID), pb = registered(b.at.in.sessions, alpha.ID);
      return pa && pa->ready && pa->parcels.capable && pb && pb->ready;
    }));
    writeFile(source.path() / "report.pdf", std::string(300'000, 'r'));
  }

  // A picks the file in the panel, chooses B and confirms.
  deliveryPtr sendReport() {
    a.desk.panelAnswers.push_back({(source.path() / "report.pdf").string()});
    a.desk.alertAnswers.push_back({0, {}, 0});  // "确认发送" to the first computer
    pickParcel(a.ui, false);
    EXPECT_EQ(a.pages, std::vector<windowPage>{windowPage::transfers});
    parcelTick(a.ui);
    EXPECT_EQ(a.ui.tasks.size(), 1u);
    return a.ui.tasks.empty() ? nullptr : a.ui.tasks.front();
  }

  // B's ticks until it has a task, answering its question with button (none when -1).
  deliveryPtr receive(int button) {
    // The question is asked and answered within a single parcelTick, so the button has to be
    // queued before the polling starts. With -1 nothing is queued, for parcels that a rule
    // decides.
    if (button >= 0) b.desk.answerAlert(button);
    EXPECT_TRUE(eventually([&] {
      parcelTick(b.ui);
      return !b.ui.tasks.empty();
    }));
    return b.ui.tasks.empty() ? nullptr : b.ui.tasks.front();
  }

  // The report sent to B, which takes it by its rule, quietly, and opens the folder it went to; B's
  // finished task, or null.
  deliveryPtr autoAccepted() {
    desktopSettings s;
    s.Devices[alpha.ID].AutoReceive = true;
    s.OpenFolder = true;
    s.QuietDelivery = true;
    b.at.in.settings.publish(std::make_shared<const desktopSettings>(s));
    deliveryPtr out = sendReport();
    deliveryPtr in = receive(-1);
    return out && in && settle(out, in) ? in : nullptr;
  }

  bool settle(const deliveryPtr& out, const deliveryPtr& in) {
    // Both sides are ticked in every round, since each panel handles its own list and notices. The
    // parcel itself moves on other threads, hence the polling.
    bool ended = eventually([&] {
      parcelTick(a.ui);
      parcelTick(b.ui);
      return out->finished && in->finished;
    });
    // The tick after the end announces it.
    parcelTick(a.ui);
    parcelTick(b.ui);
    return ended;
  }

  side a, b;
  tempFolder source;
};

TEST_F(overTls, Accepted) {
  deliveryPtr out = sendReport();
  ASSERT_TRUE(out);
  deliveryPtr in = receive(1);  // "保存"
  ASSERT_TRUE(in);
  ASSERT_TRUE(settle(out, in));
  EXPECT_EQ(out->stage, parcelStage::delivered);
  EXPECT_EQ(in->stage, parcelStage::saved);
  EXPECT_EQ(readAll(b.at.inbox.path() / "report.pdf"), readAll(source.path() / "report.pdf"));
  EXPECT_EQ(in->result(), (b.at.inbox.path() / "report.pdf").string());
  ASSERT_EQ(b.desk.alerts.size(), 1u);
  EXPECT_EQ(b.desk.alerts[0].title, "接收文件？");
  EXPECT_NE(b.desk.alerts[0].message.find("report.pdf (1) · 0.29 MiB"), std::string::npos)
      << b.desk.alerts[0].message;
  // "Saved" as a notice of its own, or as the last word of the progress notice it replaces.
  if (b.desk.progressNotices.empty()) {
    EXPECT_EQ(b.desk.notifications,
              (std::vector<std::pair<std::string, std::string>>{{"文件直传", "已保存"}}));
  } else {
    EXPECT_TRUE(b.desk.notifications.empty());
    EXPECT_TRUE(b.desk.progressNotices.back().done);
    EXPECT_EQ(b.desk.progressNotices.back().text, "已保存");
  }
  EXPECT_EQ(b.at.in.status.fileStatus(), "report.pdf   ·   已保存");
  EXPECT_EQ(a.at.in.status.fileStatus(), "report.pdf   ·   已送达");
  EXPECT_TRUE(b.at.in.status.logLines().front().ends_with("    report.pdf   ·   已保存"));
}

TEST_F(overTls, Refused) {
  deliveryPtr out = sendReport();
  deliveryPtr in = receive(0);  // "取消"
  ASSERT_TRUE(out && in);
  ASSERT_TRUE(settle(out, in));
  EXPECT_EQ(out->stage, parcelStage::declined);
  EXPECT_EQ(in->stage, parcelStage::declined);
  // A refusal must leave the receiving folder untouched, without even a partial file.
  EXPECT_TRUE(tree(b.at.inbox.path()).empty());
}

TEST_F(overTls, CancelledBeforeTheReceiverDecides) {
  deliveryPtr out = sendReport();
  ASSERT_TRUE(out);
  ASSERT_TRUE(eventually([&] { return b.at.desk->intake.size() == 1; }));
  a.ui.selected = out;
  taskAction(a.ui, command::cancelTransfer);
  EXPECT_EQ(out->stage, parcelStage::cancelled);
  // The receiver's parcel ends before its tick asks: no question comes.
  peerPtr pb = registered(b.at.in.sessions, alpha.ID);
  deliveryPtr in = *b.at.desk->intake.tryTake();
  ASSERT_TRUE(eventually([&] { return in->finished.load(); }));
  b.at.desk->intake.tryPut(in);
  parcelTick(b.ui);
  EXPECT_EQ(in->stage, parcelStage::cancelled);
  EXPECT_TRUE(b.desk.alerts.empty());
  EXPECT_TRUE(tree(b.at.inbox.path()).empty());
}

TEST_F(overTls, AutoAcceptedByRule) {
  deliveryPtr in = autoAccepted();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->stage, parcelStage::saved);
  EXPECT_TRUE(b.desk.alerts.empty());
  EXPECT_TRUE(b.desk.notifications.empty());
  EXPECT_EQ(b.desk.openedFolders, std::vector<std::string>{b.at.inbox.path().string()});
  EXPECT_EQ(readAll(b.at.inbox.path() / "report.pdf").size(), 300'000u);
}

// Without a file manager, opening the receiving folder says so and names it, and a folder meant to
// open by itself after a save is named on the status line.
TEST_F(overTls, NoFileManagerIsSaid) {
  b.desk.folderOpener = false;
  b.desk.answerAlert(0);
  manageParcels(b.ui);
  ASSERT_EQ(b.desk.alerts.size(), 1u);
  EXPECT_EQ(b.desk.alerts[0].message, "没有可以打开文件夹的文件管理器。文件在 " + b.at.inbox.path().string());

  ASSERT_TRUE(autoAccepted());
  EXPECT_EQ(b.desk.alerts.size(), 1u);
  EXPECT_EQ(b.at.in.status.statusLine(),
            "没有可以打开文件夹的文件管理器。文件在 " + b.at.inbox.path().string());
}

// One dialog: the computers with address and route, Send as its first button (the default).
TEST_F(overTls, OneDialogChoosesTheComputerAndSends) {
  deliveryPtr out = sendReport();
  ASSERT_TRUE(out);
  ASSERT_EQ(a.desk.alerts.size(), 1u);
  const alertRequest& r = a.desk.alerts[0];
  EXPECT_EQ(r.title, "发送到设备");
  EXPECT_EQ(r.message, "report.pdf · 1 项\n由接收方选择保存位置，不改变剪贴板。");
  EXPECT_EQ(r.buttons, (std::vector<std::string>{"确认发送", "取消"}));
  ASSERT_TRUE(r.popUp);
  ASSERT_EQ(r.popUp->items.size(), 1u);
  const node& seen = registered(a.at.in.sessions, beta.ID)->remote;
  for (const std::string& part : {std::string("beta"), ip(seen), route(seen)})
    EXPECT_NE(r.popUp->items[0].find(part), std::string::npos) << r.popUp->items[0] << " lacks " << part;
}

// With one transfer running, "取消传输" cancels it without a selection first; with two, it waits
// for the user to select one.
TEST_F(overTls, CancellingOneRunningTransferNeedsNoSelection) {
  deliveryPtr first = sendReport();  // B has not answered: it waits
  ASSERT_TRUE(first);
  EXPECT_EQ(cancelTarget(a.ui), first);
  peerPtr pa = registered(a.at.in.sessions, beta.ID);
  deliveryPtr second = a.at.desk->deliver(pa, {(source.path() / "report.pdf").string()});
  ASSERT_TRUE(second);
  parcelTick(a.ui);
  ASSERT_EQ(a.ui.tasks.size(), 2u);
  taskAction(a.ui, command::cancelTransfer);
  EXPECT_FALSE(first->finished || second->finished) << "two run: nothing cancelled unasked";
  a.ui.selected = second;
  taskAction(a.ui, command::cancelTransfer);
  EXPECT_TRUE(eventually([&] { return second->finished.load(); }));
  EXPECT_EQ(second->stage, parcelStage::cancelled);
  a.ui.selected.reset();
  taskAction(a.ui, command::cancelTransfer);
  EXPECT_TRUE(eventually([&] { return first->finished.load(); }));
  EXPECT_EQ(first->stage, parcelStage::cancelled);
}

TEST_F(overTls, NoCapableComputerSaysSo) {
  // Clearing the flag empties the candidate list while the connection stays up, so the single
  // alert is the notice and the computer list never opens.
  registered(a.at.in.sessions, beta.ID)->parcels.capable = false;
  a.desk.answerAlert(0);
  parcelChoose(a.ui, {(source.path() / "report.pdf").string()}, false);
  ASSERT_EQ(a.desk.alerts.size(), 1u);
  EXPECT_EQ(a.desk.alerts[0].message, "直传需要双方开启同步并使用 1.2.1 或更新版本。");
}

TEST_F(overTls, FinishedTasksBeyondThirtyTwoAreDropped) {
  peerPtr pa = registered(a.at.in.sessions, beta.ID);
  // Refused at once by B's rule, so each ends without a question.
  desktopSettings s;
  s.DisableDelivery = true;
  b.at.in.settings.publish(std::make_shared<const desktopSettings>(s));
  std::vector<deliveryPtr> sent;
  // One more than finishedKept. Each parcel is finished before the next starts, so the order is
  // fixed, and a single tick then takes in all 33. With the newest first, sent[32] is at the
  // front, sent[0] has dropped out and sent[1] is last.
  for (int i = 0; i < 33; ++i) {
    sent.push_back(a.at.desk->deliver(pa, {(source.path() / "report.pdf").string()}));
    ASSERT_TRUE(sent.back());
    ASSERT_TRUE(eventually([&] { return sent.back()->finished.load(); }));
  }
  parcelTick(a.ui);
  ASSERT_EQ(a.ui.tasks.size(), 32u);
  EXPECT_EQ(a.ui.tasks.front(), sent.back());
  EXPECT_EQ(a.ui.tasks.back(), sent[1]);
}

// The direct-send dialogs as the desktop shows them, with their real texts in every language: the
// choice and confirmation, the question on the other side, the task list and the alert without a
// connection. Nothing is cut off, no word or path is broken.
TEST_F(overTls, DialogsFitInEveryLanguage) {
  testApp();
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    a.desk.alerts.clear();
    b.desk.alerts.clear();
    a.pages.clear();
    deliveryPtr out = sendReport();
    deliveryPtr in = receive(0);  // "取消"
    ASSERT_TRUE(out && in);
    ASSERT_TRUE(settle(out, in));
    a.desk.answerAlert(3);  // "取消"
    manageParcels(a.ui);
    a.at.in.paused = true;
    a.desk.answerAlert(0);
    parcelService(a.ui, {(source.path() / "report.pdf").string()});
    a.at.in.paused = false;
    taskAction(a.ui, command::clearTransfers);
    taskAction(b.ui, command::clearTransfers);
    std::vector<alertRequest> shown = a.desk.alerts;
    shown.insert(shown.end(), b.desk.alerts.begin(), b.desk.alerts.end());
    ASSERT_EQ(shown.size(), 4u) << languages[language].code;
    for (const alertRequest& r : shown) expectAlertFits(r);
  }
  setLanguage(0);
}

TEST(parcelTitle, CutsLongNames) {
  parcelInstance at;
  auto d = std::make_shared<delivery>();
  auto [mine, theirs] = socketPair();
  d->peer = std::make_shared<peer>(at.in.sessions, theirs, beta);
  // The name has 30 characters of three bytes each. The expected text keeps 23 and adds the
  // ellipsis, 24 in all, so the cut counts characters and does not split one.
  d->name = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  d->incoming = true;
  d->total = 2 * 1'048'576;
  d->done = 1'048'576;
  EXPECT_EQ(parcelTitle(desktopSettings{}, *d), "← beta · 一二三四五六七八九十一二三四五六七八九十一二三…" +
                                                    std::string(" · 排队中 · 1.00 / 2.00 MiB"));
}

}  // namespace
}  // namespace ferrow
