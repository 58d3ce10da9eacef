// "Check network…" driven as a user would, under Qt's offscreen platform.
#include "direct/dialogs/network_check.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/crypto.h"
#include "core/locale.h"
#include "direct/dialogs/dialogs_testkit.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// Two of the three findings are problems, only the first carries a fix, and the otherSubnet cause
// is what makes the dialog offer adding by address.
const std::vector<checkResult> found = {
    {checkKind::ports, checkCause::firewallDrops, "本机防火墙拦截了来自局域网的 TCP 39482",
     "sudo nft insert rule inet filter input tcp dport 39482 accept"},
    {checkKind::portFree, checkCause::ok, "端口 39482 由青岚使用", ""},
    {checkKind::subnet, checkCause::otherSubnet, "10.77.1.3 不在本机的子网中", ""},
};

std::vector<std::string> labelTexts(QDialog* d) {
  std::vector<std::string> out;
  for (auto* l : d->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Holds a check back until the note that it runs is on screen, so that the note takes its own
// answer and the results the next one.
struct onScreen {
  std::atomic<bool> shown{false};
  // The answer only sets the flag and presses nothing: the note has to close by itself once the
  // check has delivered its results.
  armedAnswer note() {
    return onModal([this](QDialog*) { shown = true; });
  }
  // Called on the check's task. It gives up after 5000 sleeps of 1 ms, so a note that never
  // appears fails the test instead of hanging it. Clearing the flag makes a second run wait for
  // its own note.
  void wait() {
    for (int i = 0; i < 5000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shown = false;
  }
};

TEST(networkCheckDialog, aPairedComputerIsOfferedAndEachFindingShowsWithItsFixToCopy) {
  dialogInstance i;
  // The route book entry is what pairedPeer should find and put into the address field.
  i.t.d->routes.load({{std::string(64, 'A'), "192.168.1.30"}}, {});
  std::vector<std::string> asked;
  onScreen running;
  networkCheckHooks hooks;
  // Runs off the main thread. The test reads asked only after networkCheck has taken the results
  // under the state's lock, so the write comes first.
  hooks.run = [&](const std::string& peer) {
    running.wait();
    asked.push_back(peer);
    return found;
  };
  std::string offered, copied;
  std::vector<std::string> texts, commands, buttons;
  // Answers are armed in the order in which the modals open: the question, the note, the results.
  auto ask = onModal([&](QDialog* d) {
    auto* f = d->findChild<QLineEdit*>();
    offered = f->text().toStdString();
    // The spaces around the address must be gone by the time the check receives it.
    f->setText(" 10.77.1.3 ");
    pressButton(d, "开始检查");
  });
  auto note = running.note();
  auto results = onModal([&](QDialog* d) {
    texts = labelTexts(d);
    for (auto* e : d->findChildren<QLineEdit*>()) commands.push_back(e->text().toStdString());
    for (auto* b : d->findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
    // The copy button is found by its accessible name, which contains the check's title. It is
    // clicked while the dialog is still open, and the clipboard is read right after.
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->accessibleName() == QStringLiteral("复制 · 防火墙")) b->click();
    copied = QGuiApplication::clipboard()->text().toStdString();
    for (const std::string& c : clippedTexts(d)) ADD_FAILURE() << c;
    pressButton(d, "完成");
  });
  networkCheck(i.ui, hooks);
  // The last answer fires only if each modal before it came up and was left as planned.
  ASSERT_TRUE(results.fired());
  EXPECT_EQ(offered, "192.168.1.30");
  EXPECT_EQ(asked, std::vector<std::string>{"10.77.1.3"});
  EXPECT_TRUE(has(texts, "发现 2 个问题"));
  EXPECT_TRUE(has(texts, "防火墙"));
  EXPECT_TRUE(has(texts, "本机防火墙拦截了来自局域网的 TCP 39482"));
  EXPECT_TRUE(has(texts, "10.77.1.3 不在本机的子网中"));
  // Exactly one command field: findings with an empty fix get none.
  EXPECT_EQ(commands, std::vector<std::string>{found[0].fix});
  EXPECT_EQ(copied, found[0].fix);
  // Two subnets: adding the computer by its address is offered.
  EXPECT_TRUE(has(buttons, "按地址添加设备…"));
}

TEST(networkCheckDialog, aWrongAddressIsToldAndCheckingAgainKeepsTheAddress) {
  dialogInstance i;
  std::vector<std::string> asked;
  onScreen running;
  networkCheckHooks hooks;
  // Returns only the finding that holds, so the results show no problem.
  hooks.run = [&](const std::string& peer) {
    running.wait();
    asked.push_back(peer);
    return std::vector<checkResult>{found[1]};
  };
  std::string told;
  std::vector<std::string> firstButtons;
  // Seven modals follow each other: the wrong address, the alert, the right address, the first
  // note, its results, the second note and the last results. No question is armed between the two
  // runs, because checking again must not ask.
  auto wrong = onModal([](QDialog* d) {
    d->findChild<QLineEdit*>()->setText("computer.lan");
    pressButton(d, "开始检查");
  });
  auto tell = onModal([&](QDialog* d) {
    for (auto* l : d->findChildren<QLabel*>())
      if (l->text() == QStringLiteral("请输入有效的 IPv4 地址")) told = l->text().toStdString();
    pressButton(d, "知道了");
  });
  auto right = onModal([](QDialog* d) {
    d->findChild<QLineEdit*>()->setText("192.168.1.40");
    pressButton(d, "开始检查");
  });
  auto firstNote = running.note();
  auto again = onModal([&](QDialog* d) {
    for (auto* b : d->findChildren<QPushButton*>()) firstButtons.push_back(b->text().toStdString());
    pressButton(d, "再次检查");
  });
  auto secondNote = running.note();
  auto done = onModal([](QDialog* d) { pressButton(d, "完成"); });
  networkCheck(i.ui, hooks);
  ASSERT_TRUE(done.fired());
  EXPECT_EQ(told, "请输入有效的 IPv4 地址");
  // Two equal entries show that the second run kept the address and that the rejected text never
  // reached the check.
  EXPECT_EQ(asked, (std::vector<std::string>{"192.168.1.40", "192.168.1.40"}));
  // Nothing to add by address when everything holds.
  EXPECT_FALSE(has(firstButtons, "按地址添加设备…"));
}

TEST(networkCheckDialog, theRunningAppsDiscoveryHearsTheBeacons) {
  dialogInstance i;
  // With both ports at 0 and nothing listening, openUdpPort() has no port to give, which is the
  // case without a heard callback.
  i.t.d->tcpPort = 0;
  i.t.d->udpPort = 0;
  checkSetup before = checkSetupOf(i.t.d.get(), "192.168.1.30");
  EXPECT_FALSE(before.heard);  // nothing of the app listens yet: the check listens itself
  ASSERT_TRUE(i.t.d->listen());
  // One beacon arrives before the window starts and one after it, from different addresses, so the
  // result tells which of them was counted.
  i.t.d->discover("192.168.1.20", std::string(beaconMagic) + digest("before"));
  clock::time_point window = clock::now();
  i.t.d->discover("192.168.1.30", std::string(beaconMagic) + digest("peer"));
  checkSetup s = checkSetupOf(i.t.d.get(), "192.168.1.30");
  EXPECT_EQ(s.peer, "192.168.1.30");
  ASSERT_TRUE(s.heard);
  // Only what the window heard: a beacon from before it says nothing of now.
  EXPECT_EQ(s.heard(window), std::vector<std::string>{"192.168.1.30"});
  // The setup passes on the instance's own interface source, here the single made-up eth0 of
  // dialogInstance.
  auto ifaces = s.interfaces();
  ASSERT_TRUE(ifaces);
  ASSERT_EQ(ifaces->size(), 1u);
  EXPECT_EQ((*ifaces)[0].name, "eth0");
  EXPECT_EQ(pairedPeer(nullptr), "");
}

}  // namespace
}  // namespace ferrow
