// Two complete apps in one process that reach each other only through remote access: each runs
// the real bridge program, whose node is a stand-in tailscaled; the two stand-ins carry the
// tailnet connection between them. The users select each other in the remote panel, compare the
// code, and the relayed connection becomes a session that syncs; stopping on either side ends it
// on both.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_testkit.h"
#include "app/standin_testkit.h"
#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct computer : testkit::scriptedApp {
  computer(testkit::testLan& lan, ipv4 address, const std::string& host, const fs::path& net, std::string id,
           std::string overlay)
      : node(host, std::move(id), std::move(overlay), net / (host + ".json")) {
    startOnLan(lan, address, host, queries, dialogs);
    // The daemon of this computer: the stand-in, told where its control file is.
    fs::path daemon = net / (host + "-tailscaled");
    std::ofstream(daemon) << "#!/bin/sh\nFERROW_STANDIN_CONTROL='" << node.control.string() << "' exec '"
                          << FERROW_STANDIN << "' \"$@\"\n";
    fs::permissions(daemon, fs::perms::owner_all);
    c.remote->program = FERROW_NETWORK;
    c.remote->tailscaled = daemon;
  }

  std::string wire() const { return node.wire(); }
  std::string daemonLog() const { return node.log(); }
  void sees(const computer& o) const { node.sees(o.node); }
  const sessionNotice* notice() const { return c.remote->current ? &c.remote->current->current : nullptr; }

  testkit::standinNode node;
  std::atomic<int> queries{0};
  testkit::scriptedDialogs dialogs;
};

struct remotePairFixture : testing::Test {
  static bool until(computer& a, computer& b, const std::function<bool()>& f,
                    std::chrono::steady_clock::duration bound = 30s) {
    return testkit::eventually(
        [&] {
          tick(a.c);
          tick(b.c);
          return f();
        },
        bound);
  }

  // The user opens the panel and goes on.
  static void start(computer& x) {
    x.desk.answerAlert(1);  // "继续"
    remotePanel(*x.c.remote);
    ASSERT_TRUE(x.c.remote->current) << x.c.status.statusLine();
  }

  // Once both stand-ins run, each lists the other, and both bridges offer it.
  static void bothReady(computer& a, computer& b) {
    // A stand-in writes its wire address when it starts and removes it when it ends.
    ASSERT_TRUE(testkit::eventually([&] { return !a.wire().empty() && !b.wire().empty(); }));
    a.sees(b);
    b.sees(a);
    ASSERT_TRUE(until(a, b, [&] {
      return a.notice() && b.notice() && a.notice()->State == "ready" && b.notice()->State == "ready" &&
             a.notice()->Devices.size() == 1 && b.notice()->Devices.size() == 1;
    }));
  }

  // Both pick the one device the panel lists; the relayed connection pairs after both allowed.
  static void bothSelect(computer& a, computer& b) {
    for (computer* x : {&a, &b}) {
      x->desk.alertAnswers.push_back({0, {}, 0});  // "配对", the first entry
      remotePanel(*x->c.remote);
    }
    ASSERT_TRUE(
        until(a, b, [&] { return a.c.sessions.live().size() == 1 && b.c.sessions.live().size() == 1; }))
        << a.c.status.statusLine() << " / " << b.c.status.statusLine();
  }
};

TEST_F(remotePairFixture, selectedEachOtherPairSyncAndEitherSideEndsBoth) {
  // A fresh pair for each side's disconnect: the same address may open a new-pairing prompt only
  // once in 15 seconds.
  for (bool stopA : {true, false}) {
    SCOPED_TRACE(stopA ? "A disconnects" : "B disconnects");
    testkit::testLan lan;
    tempFolder folder;
    // Different LANs: nothing but the stand-ins' tailnet leads from one to the other.
    computer a(lan, {192, 168, 50, 1}, "anna", folder.path(), "nA", "100.64.0.1");
    computer b(lan, {10, 20, 30, 2}, "bert", folder.path(), "nB", "100.64.0.2");
    start(a);
    start(b);
    bothReady(a, b);
    if (HasFatalFailure()) return;
    EXPECT_NE(a.notice()->Devices[0].Code, b.notice()->Devices[0].Code);
    EXPECT_EQ(a.notice()->Devices[0].IP, "100.64.0.2");
    bothSelect(a, b);
    if (HasFatalFailure()) return;

    // Both users were asked, with the same code, about the computer behind the other bridge.
    ASSERT_EQ(a.dialogs.asked.size(), 1u);
    ASSERT_EQ(b.dialogs.asked.size(), 1u);
    EXPECT_EQ(a.dialogs.asked[0].Digits, b.dialogs.asked[0].Digits);
    EXPECT_EQ(a.dialogs.asked[0].ID, b.c.direct->id);
    EXPECT_EQ(b.dialogs.asked[0].ID, a.c.direct->id);
    auto pa = a.c.sessions.live()[0], pb = b.c.sessions.live()[0];
    EXPECT_TRUE(pa->remote.Embedded);
    EXPECT_TRUE(pb->remote.Embedded);
    // Only the dialling side (the smaller node ID) dialled over the tailnet.
    EXPECT_NE(a.daemonLog().find("dial 100.64.0.2:39482"), std::string::npos) << a.daemonLog();
    EXPECT_EQ(b.daemonLog().find("dial "), std::string::npos) << b.daemonLog();

    std::string text = std::string("through the relay, ") + (stopA ? "A" : "B");
    a.desk.copyText(text);
    ASSERT_TRUE(until(a, b, [&] { return b.desk.dataForType(textType) == text; }));
    b.desk.copyText(text + " and back");
    ASSERT_TRUE(until(a, b, [&] { return a.desk.dataForType(textType) == text + " and back"; }));

    computer& stopper = stopA ? a : b;
    computer& other = stopA ? b : a;
    stopper.desk.answerAlert(1);  // "断开连接" beside "完成": the pair is being relayed
    remotePanel(*stopper.c.remote);
    EXPECT_FALSE(stopper.c.remote->current);
    EXPECT_EQ(stopper.c.status.statusLine(), tr("已取消"));
    ASSERT_TRUE(until(a, b, [&] { return a.c.sessions.live().empty() && b.c.sessions.live().empty(); }));
    // The stopping side's node left the tailnet and its daemon ended; the other bridge runs on,
    // ready to be picked again.
    EXPECT_TRUE(testkit::eventually([&] { return stopper.wire().empty(); }));
    EXPECT_NE(stopper.daemonLog().find("logout"), std::string::npos) << stopper.daemonLog();
    EXPECT_TRUE(until(a, b, [&] { return other.notice() && other.notice()->State == "ready"; }));
    EXPECT_NE(other.c.status.statusLine(), tr("Tailscale 连接失败"));
    EXPECT_TRUE(other.c.remote->current);

    // Quitting ends the other bridge too, which logs its node out.
    shutdownApp(other.c);
    EXPECT_TRUE(other.wire().empty());
    EXPECT_NE(other.daemonLog().find("logout"), std::string::npos) << other.daemonLog();
  }
}

}  // namespace
}  // namespace ferrow
