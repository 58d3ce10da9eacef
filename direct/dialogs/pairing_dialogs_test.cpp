/*
 * Drives the pairing dialogs as a user would and checks texts, decisions, approval files and
 * dialled addresses. The tested calls block until their dialog closes, so each test first
 * registers onModal handlers, which inspect and close the dialogs in the order they appear.
 * Whether a handler fired tells if a dialog was shown at all, which is how the silent answers are
 * proved. Tests with questionQueue put the asker on a second thread and answer on the test's own
 * thread, where the dialogs run.
 */
#include "direct/dialogs/pairing_dialogs.h"

#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/utf8.h"
#include "core/locale.h"
#include "direct/dialogs/dialogs_testkit.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// The dialog's message: the longest label that is not the title.
std::string messageOf(QDialog* d) {
  std::string best;
  for (auto* l : d->findChildren<QLabel*>()) {
    std::string t = l->text().toStdString();
    // The title is excluded by its text, so a message shorter than its title is still found.
    // Lengths are compared in UTF-8 bytes.
    if (t.size() > best.size() && t != d->windowTitle().toStdString()) best = t;
  }
  return best;
}

// Addresses a button by its position name and not by its text. The assertion returns from this
// helper only; the calling handler goes on.
void click(QDialog* d, const char* objectName) {
  auto* b = d->findChild<QPushButton*>(objectName);
  ASSERT_TRUE(b) << objectName;
  QTest::mouseClick(b, Qt::LeftButton);
}

struct seenDialog {
  std::string title, message;
};

// The non-empty DirectIP is what sends this node to the confirmation with the code.
node directNode() {
  node n;
  n.ID = digest("other");
  n.DNSName = "mac-mini";
  n.DirectIP = "192.168.1.5";
  n.Digits = "A1B2C3D4E5F6";
  return n;
}

// Without a DirectIP this node takes the other-account path, where ID decides the name of its
// approval file.
node tailscaleNode() {
  node n;
  n.ID = "nodeABC";
  n.DNSName = "box.tail1234.ts.net";
  n.TailscaleIPs = {"100.101.102.103"};
  n.UserID = 77;
  return n;
}

// Builds a question by hand, without a questionQueue, so that answer() can be called directly on
// the test's thread.
question ask(node n) {
  return {std::move(n), std::make_shared<boundedQueue<bool>>(1)};
}

// Follows the decision from the pressed button to the asker's reply, then covers the two cases
// without a decision: an asker that gave up, and paused sync.
TEST(pairingAnswer, aDirectPairingShowsTheCodeAndAllowsOnlyOnAllow) {
  dialogInstance i;
  struct {
    const char* press;
    bool result;
  } cases[] = {{"允许", true}, {"拒绝", false}};
  for (const auto& c : cases) {
    seenDialog seen;
    auto a = onModal([&](QDialog* d) {
      seen = {d->windowTitle().toStdString(), messageOf(d)};
      // The safe choice is the default and comes first.
      EXPECT_EQ(d->findChild<QPushButton*>("button0")->text().toStdString(), "拒绝");
      pressButton(d, c.press);
    });
    EXPECT_EQ(answer(i.ui, ask(directNode())), c.result);
    EXPECT_TRUE(a.fired());
    EXPECT_EQ(seen.title, "青岚 · 配对确认");
    EXPECT_EQ(seen.message,
              "mac-mini (192.168.1.5) 请求同步剪贴板和文件。\n\n确认码    A1B2C3D4E5F6\n\n"
              "请核对另一台电脑显示的确认码。仅在两端一致且信任对方时允许。");
  }

  // A confirmation whose asker gave up closes by itself, as declined.
  {
    // The asker waits at most 300 ms for an answer, so the question is withdrawn while its dialog
    // is still open.
    questionQueue shortAsks({.room = 1s, .answer = 300ms});
    std::jthread late([&] { EXPECT_FALSE(shortAsks.ask(directNode())); });
    while (shortAsks.size() == 0) std::this_thread::sleep_for(1ms);
    // Only a user who waits for ever would press: the dialog must be gone long before.
    auto never = onModal([](QDialog* d) { QTimer::singleShot(8000, d, [d] { pressButton(d, "允许"); }); });
    // The 5 s limit below lies between the 300 ms of the question and the 8 s of the handler's
    // press, so it tells a dialog that closed by itself from one that was pressed.
    auto start = clock::now();
    // Starts as true, so the false expected below must have come from answer().
    bool decided = true;
    shortAsks.answerNext([&](const question& q) { return decided = answer(i.ui, q); });
    // Joining first makes sure that the asker has received its reply and run its own check before
    // the results are examined.
    late.join();
    EXPECT_FALSE(decided);
    EXPECT_LT(clock::now() - start, 5s);
  }

  // The tick's share puts the decision into the reply.
  questionQueue questions;
  // ask() blocks until it gets an answer, so it needs a thread of its own; the loop after it waits
  // until the question is really queued.
  std::jthread asker([&] { EXPECT_TRUE(questions.ask(directNode())); });
  while (questions.size() == 0) std::this_thread::sleep_for(1ms);
  auto a = onModal([](QDialog* d) { pressButton(d, "允许"); });
  questions.answerNext([&](const question& q) { return answer(i.ui, q); });
  asker.join();

  EXPECT_TRUE(a.fired());
  i.t.paused = true;
  // This handler would allow the pairing if a dialog appeared. The refusal without a fired handler
  // shows that the pause is checked before any dialog.
  auto none = onModal([](QDialog* d) { pressButton(d, "允许"); });
  EXPECT_FALSE(answer(i.ui, ask(directNode())));
  EXPECT_FALSE(none.fired());
}

// A computer the user named is asked about under that name, with its address.
TEST(pairingAnswer, confirmationsNameTheComputerAsTheUserNamedIt) {
  struct nameCase {
    node n;
    std::string message;
  };
  // The given name replaces the computer's own name in both dialogs, while the address stays in
  // the text.
  const std::vector<nameCase> cases = {
      {directNode(),
       "Studio (192.168.1.5) 请求同步剪贴板和文件。\n\n确认码    A1B2C3D4E5F6\n\n"
       "请核对另一台电脑显示的确认码。仅在两端一致且信任对方时允许。"},
      {tailscaleNode(), "Studio (100.101.102.103) 请求加入剪贴板同步。仅允许自己信任的设备。"},
  };
  for (const auto& k : cases) {
    dialogInstance i;
    // Answers the same name for any node, so the expected texts differ only in address and
    // wording.
    i.ui.givenName = [](const node&) { return std::string("Studio"); };
    std::string seen;
    auto a = onModal([&](QDialog* d) {
      seen = messageOf(d);
      pressButton(d, "拒绝");
    });
    EXPECT_FALSE(answer(i.ui, ask(k.n)));
    EXPECT_EQ(seen, k.message);
  }
}

// One approval is followed through its stages: the dialog, the file, a new record that finds the
// file, and another code that does not.
TEST(pairingAnswer, anApprovedAccountStaysApprovedAcrossRestartsUnderItsCode) {
  dialogInstance i;
  seenDialog seen;
  auto a = onModal([&](QDialog* d) {
    seen = {d->windowTitle().toStdString(), messageOf(d)};
    pressButton(d, "允许");
  });
  EXPECT_TRUE(answer(i.ui, ask(tailscaleNode())));
  ASSERT_TRUE(a.fired());
  EXPECT_EQ(seen.title, "确认其他账号的设备");
  EXPECT_EQ(seen.message, "box (100.101.102.103) 请求加入剪贴板同步。仅允许自己信任的设备。");

  // The name is worked out here independently of file(): code "1234", a colon and the node's ID,
  // hashed and written in lower-case hex.
  sha256Digest h = sha256("1234:nodeABC");
  std::string name = "trusted-" + hexUpper(h.data(), h.size());
  name = asciiLower(name);
  auto file = i.t.dir.path() / name;
  EXPECT_EQ(i.ui.approvals.file(tailscaleNode()), file);
  EXPECT_EQ(slurp(file), "ok");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A restart: a fresh record over the same folder asks nothing.
  pairingDialogs restarted{i.t.paused};
  restarted.approvals = {i.t.dir.path(), "1234", {}};
  {
    // Its block ends this handler's life before the next one is registered, as it is expected not
    // to fire.
    auto quiet = onModal([](QDialog* d) { pressButton(d, "拒绝"); });
    EXPECT_TRUE(answer(restarted, ask(tailscaleNode())));
    EXPECT_FALSE(quiet.fired());
  }

  // Another sync code asks again.
  restarted.approvals.code = "9876";
  auto again = onModal([](QDialog* d) { pressButton(d, "拒绝"); });
  EXPECT_FALSE(answer(restarted, ask(tailscaleNode())));
  EXPECT_TRUE(again.fired());
}

TEST(pairingAnswer, aDeclinedAccountIsNotAskedAgainUntilRestart) {
  dialogInstance i;
  auto no = onModal([](QDialog* d) { pressButton(d, "拒绝"); });
  EXPECT_FALSE(answer(i.ui, ask(tailscaleNode())));
  ASSERT_TRUE(no.fired());
  // A refusal leaves no trace on disk; it lives only in the declined set.
  EXPECT_FALSE(std::filesystem::exists(i.ui.approvals.file(tailscaleNode())));

  {
    auto quiet = onModal([](QDialog* d) { pressButton(d, "允许"); });
    // The handler would press allow, so a false result that leaves it unfired can come only from
    // the remembered refusal.
    EXPECT_FALSE(answer(i.ui, ask(tailscaleNode())));
    EXPECT_FALSE(quiet.fired());
  }

  i.ui.approvals.declined.clear();  // what a restart leaves
  auto yes = onModal([](QDialog* d) { pressButton(d, "允许"); });
  EXPECT_TRUE(answer(i.ui, ask(tailscaleNode())));
  EXPECT_TRUE(yes.fired());
}

// The path of a typed address: the text with blanks and prefix goes through hostIPv4(), and the
// bare address is what gets dialled.
TEST(addDevice, anAddressWithAPrefixPairsWithTheAddress) {
  dialogInstance i;
  seenDialog seen;
  auto a = onModal([&](QDialog* d) {
    seen = {d->windowTitle().toStdString(), messageOf(d)};
    auto* f = d->findChild<QLineEdit*>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->placeholderText().toStdString(), "对方 IPv4");
    f->setText(" 192.168.1.20/24 ");
    click(d, "button0");
  });
  addDevice(i.ui);
  ASSERT_TRUE(a.fired());
  EXPECT_EQ(seen.title, "添加设备");
  EXPECT_EQ(seen.message,
            "本机临时名   ·   " + nickname(i.t.d->beaconID) +
                "\n本机 IPv4   192.168.1.7\n选择局域网设备，或输入对方的 IPv4 地址。两端使用相同配对码。"
                "\n尚未发现设备，可稍后刷新。");
  EXPECT_EQ(i.dialled(), std::vector<std::string>{"192.168.1.20"});
  // A pairing started from the dialog brings the main window back to its first page once.
  EXPECT_EQ(i.firstPages, 1);
}

// Three dialogs follow each other within one call of addDevice(): the form, the notice and the
// form again, so three handlers are registered beforehand.
TEST(addDevice, theOwnAddressShowsTheAlertAndReopens) {
  dialogInstance i;
  std::vector<std::string> titles;
  auto first = onModal([&](QDialog* d) {
    titles.push_back(d->windowTitle().toStdString());
    d->findChild<QLineEdit*>()->setText("192.168.1.7");
    click(d, "button0");
  });
  auto alertShown = onModal([&](QDialog* d) {
    titles.push_back(d->windowTitle().toStdString());
    pressButton(d, "知道了");
  });
  std::string kept;
  auto reopened = onModal([&](QDialog* d) {
    titles.push_back(d->windowTitle().toStdString());
    kept = d->findChild<QLineEdit*>()->text().toStdString();
    pressButton(d, "取消");
  });
  addDevice(i.ui);
  EXPECT_EQ(titles, (std::vector<std::string>{"添加设备", "请输入另一台电脑的 IPv4 地址", "添加设备"}));
  EXPECT_EQ(kept, "192.168.1.7") << "the refused address stays in the field, to be corrected";
  // The dial list is read directly here, so its mutex has to be held.
  std::lock_guard lock(i.mu);
  EXPECT_TRUE(i.dials.empty());
  EXPECT_EQ(i.firstPages, 0);
}

TEST(addDevice, pausedOrWithoutDirectNetworkingPairingIsUnavailable) {
  dialogInstance i;
  // Round 0 has networking but is paused; round 1 is not paused but has no networking. Each
  // condition is thereby tested on its own.
  for (int round = 0; round < 2; ++round) {
    if (round == 0)
      i.t.paused = true;
    else {
      i.t.paused = false;
      i.ui.d = nullptr;
    }
    seenDialog seen;
    auto a = onModal([&](QDialog* d) {
      seen = {d->windowTitle().toStdString(), messageOf(d)};
      pressButton(d, "知道了");
    });
    addDevice(i.ui);
    EXPECT_TRUE(a.fired());
    EXPECT_EQ(seen.title, "暂时无法配对");
    EXPECT_EQ(seen.message, "请开启同步并检查本机配对身份。");
  }
}

// The add-device dialog's message, the dialog cancelled.
std::string addDeviceMessage(dialogInstance& i) {
  std::string message;
  auto a = onModal([&](QDialog* d) {
    message = messageOf(d);
    pressButton(d, "取消");
  });
  addDevice(i.ui);
  EXPECT_TRUE(a.fired());
  return message;
}

TEST(addDevice, withoutALanAddressTheLineSaysSo) {
  dialogInstance i;
  // With no interfaces there are no own addresses, which switches the message to its other line.
  i.t.ifaces.clear();
  EXPECT_EQ(addDeviceMessage(i),
            "本机临时名   ·   " + nickname(i.t.d->beaconID) +
                "\n本机没有局域网 IPv4 地址\n选择局域网设备，或输入对方的 IPv4 地址。两端使用相同配对码。"
                "\n尚未发现设备，可稍后刷新。");
}

// Rows are 54 high in a list of 96: one row fits, while two (108) and three (162) overflow.
TEST(addDevice, theListScrollsOnlyWhenItsRowsOverflow) {
  for (int rows : {1, 2, 3}) {
    dialogInstance i;
    for (int r = 0; r < rows; ++r)
      i.t.d->discover("192.168.1." + std::to_string(30 + r), "QM4 " + digest(std::to_string(r)));
    // Starts as true, so the false expected for one row has to come from the dialog.
    bool scrollBar = true;
    int icons = 0;
    auto a = onModal([&](QDialog* d) {
      auto* list = d->findChild<QScrollArea*>();
      ASSERT_TRUE(list);
      scrollBar = list->verticalScrollBar()->isVisible();
      // Counts the labels that carry a picture; text labels have a null pixmap.
      for (auto* l : list->widget()->findChildren<QLabel*>())
        if (!l->pixmap().isNull()) ++icons;
      pressButton(d, "取消");
    });
    addDevice(i.ui);
    ASSERT_TRUE(a.fired());
    EXPECT_EQ(scrollBar, rows * candidateRowHeight > candidateListHeight) << rows << " rows";
    EXPECT_EQ(icons, rows) << "a computer on every row";
  }
}

// Opens each dialog in each language and looks for clipped texts.
TEST(pairingDialogs, textsFitInEveryLanguage) {
  dialogInstance i;
  // A long name makes a demanding row; the discovered computer below adds a second one.
  i.hints = {{"10.147.17.4", "studio with a rather long name", "netbird"}};
  applyMembers(*i.t.d, i.hints, {}, i.t.d->heard.epoch(), clock::now());
  i.t.d->discover("192.168.1.30", "QM4 " + digest("peer"));
  struct {
    const char* name;
    std::function<void()> run;
  } dialogs[] = {
      {"pairing", [&] { answer(i.ui, ask(directNode())); }},
      {"other account", [&] { answer(i.ui, ask(tailscaleNode())); }},
      {"add device", [&] { addDevice(i.ui); }},
      {"pairing unavailable",
       [&] {
         // The pause makes addDevice() show its notice. It is lifted right after, since the other
         // dialogs of the next language need sync to be on.
         i.t.paused = true;
         addDevice(i.ui);
         i.t.paused = false;
       }},
  };
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    for (const auto& d : dialogs) {
      auto check = onModal([&](QDialog* shown) {
        for (const auto& fault : clippedTexts(shown))
          ADD_FAILURE() << languages[language].code << " " << d.name << ": " << fault;
        // Closing without allowing writes no approval file, which would silence the other-account
        // question in the languages that follow.
        shown->reject();
      });
      // A refusal noted in an earlier round would suppress the other-account dialog, and its
      // handler would not fire.
      i.ui.approvals.declined.clear();
      d.run();
      EXPECT_TRUE(check.fired()) << d.name;
    }
  }
  // Later tests compare Chinese texts, so the global language goes back to 0.
  setLanguage(0);
}

// The only candidate comes from a VPN tool's member list and has a provider, which is what adds
// the note at the end of the message.
TEST(addDevice, vpnOnlyCandidatesCarryTheExtraLine) {
  dialogInstance i;
  i.hints = {{"10.147.17.4", "studio", "netbird"}};
  applyMembers(*i.t.d, i.hints, {}, i.t.d->heard.epoch(), clock::now());
  std::string message = addDeviceMessage(i);
  EXPECT_TRUE(message.ends_with("\n组网列表不代表已运行青岚。配对时请核对两端确认码。")) << message;
}

// Runs the same click twice: once with the record still current, once after it was replaced behind
// the open dialog.
TEST(addDevice, aPickedRowPairsThatComputerUnlessTheListChanged) {
  for (bool changed : {false, true}) {
    dialogInstance i;
    std::string token = digest("peer");
    i.t.d->discover("192.168.1.30", std::string(beaconMagic) + token);
    // The row is found by the nickname derived from its token, the same name the dialog displays.
    std::string nick = nickname(token);
    auto a = onModal([&](QDialog* d) {
      QPushButton* row = nullptr;
      for (auto* b : d->findChildren<QPushButton*>())
        if (b->accessibleName().toStdString() == "配对 " + nick) row = b;
      ASSERT_TRUE(row);
      // The computer restarted meanwhile: its new token makes a new record.
      if (changed) i.t.d->discover("192.168.1.30", std::string(beaconMagic) + digest("peer again"));
      QTest::mouseClick(row, Qt::LeftButton);
    });
    addDevice(i.ui);
    ASSERT_TRUE(a.fired());
    // Expected in both runs, because the window returns to its first page before pairCandidate()
    // is tried.
    EXPECT_EQ(i.firstPages, 1);
    if (changed) {
      // The address is unchanged, yet the old record is refused: a pick stands for the computer
      // that was shown, not for whoever now holds its address.
      EXPECT_EQ(i.t.status.statusLine(), "附近设备已变化，请重新选择。");
      std::lock_guard lock(i.mu);
      EXPECT_TRUE(i.dials.empty());
    } else {
      EXPECT_EQ(i.dialled(), std::vector<std::string>{"192.168.1.30"});
    }
  }
}

}  // namespace
}  // namespace ferrow
