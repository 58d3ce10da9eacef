// Two complete apps in one process, as start-up wires them, pairing over loopback through direct
// networking: the handshake asks through the question queue, the ticks answer, sessions start
// through the registry and the pairing is saved.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/app_testkit.h"
#include "base/files.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

struct computer : testkit::scriptedApp {
  computer(testkit::testLan& lan, ipv4 address, std::string host, questionTimes asks = {})
      : testkit::scriptedApp(asks), ip(ipText(address)) {
    startOnLan(lan, address, host, queries, dialogs);
    EXPECT_TRUE(testkit::eventually([&] { return c.direct->openTcpPort().has_value(); }));
    auto port = c.direct->openTcpPort();
    std::lock_guard lock(lan.mu);
    lan.ports[ip] = port.value();
  }

  static std::string ipText(ipv4 a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  }
  // Any failed read gives "<missing>", which keeps an absent store apart from an empty one.
  std::string trustStore() {
    auto r = readFile(folder / "direct-peers.dat");
    return r ? *r : "<missing>";
  }

  std::string ip;
  std::atomic<int> queries{0};
  testkit::scriptedDialogs dialogs;
};

struct pairingFixture : testing::Test {
  testkit::testLan lan;

  // Runs both main ticks until the condition holds.
  static bool until(computer& a, computer& b, const std::function<bool()>& f) {
    // Both apps must tick before each look: questions are answered in the tick, so a handshake
    // would wait for ever if only one side ran.
    return testkit::eventually([&] {
      tick(a.c);
      tick(b.c);
      return f();
    });
  }
};

TEST_F(pairingFixture, bothUsersAllowThenTextSyncsAndThePairingIsSaved) {
  computer a(lan, {192, 168, 50, 1}, "anna"), b(lan, {192, 168, 50, 2}, "bert");
  a.c.pairing->pair(b.ip, {});
  ASSERT_TRUE(
      until(a, b, [&] { return a.c.sessions.live().size() == 1 && b.c.sessions.live().size() == 1; }));

  ASSERT_EQ(a.dialogs.asked.size(), 1u);
  ASSERT_EQ(b.dialogs.asked.size(), 1u);
  EXPECT_EQ(a.dialogs.asked[0].ID, b.c.direct->id);
  EXPECT_EQ(b.dialogs.asked[0].ID, a.c.direct->id);
  EXPECT_EQ(a.dialogs.asked[0].Digits, b.dialogs.asked[0].Digits);
  EXPECT_EQ(a.dialogs.asked[0].DNSName, "bert");
  EXPECT_EQ(b.c.sessions.live()[0]->remote.DNSName, "anna");

  // The dialling side keeps the address it reached (the loopback connection's), the other side "-".
  EXPECT_TRUE(until(a, b,
                    [&] {
                      return a.trustStore().find(b.c.direct->id + " 127.0.0.1\n") != std::string::npos &&
                             b.trustStore().find(a.c.direct->id + " -\n") != std::string::npos;
                    }))
      << a.trustStore() << "\n"
      << b.trustStore();

  a.desk.copyText("over the pairing");
  ASSERT_TRUE(until(a, b, [&] { return b.desk.dataForType(textType) == "over the pairing"; }));
  EXPECT_TRUE(until(a, b, [&] { return a.c.status.statusLine() == tr("对端已校验"); }));
}

TEST_F(pairingFixture, aDeclineOnEitherSideLeavesNoSessionAndNothingSaved) {
  for (bool declinedByDialler : {true, false}) {
    SCOPED_TRACE(declinedByDialler ? "declined by the dialler" : "declined by the other side");
    testkit::testLan fresh;
    computer a(fresh, {192, 168, 50, 1}, "anna"), b(fresh, {192, 168, 50, 2}, "bert");
    computer& decliner = declinedByDialler ? a : b;
    computer& other = declinedByDialler ? b : a;
    decliner.dialogs.declined.insert(other.c.direct->id);
    a.c.pairing->pair(b.ip, {});
    ASSERT_TRUE(until(a, b, [&] {
      return a.c.status.statusLine() == tr("配对未完成，请检查对方是否开启同步、地址和 TCP 39482");
    })) << a.c.status.statusLine();
    EXPECT_EQ(decliner.dialogs.asked.size(), 1u);
    EXPECT_TRUE(a.c.sessions.live().empty());
    EXPECT_TRUE(b.c.sessions.live().empty());
    EXPECT_EQ(a.trustStore(), "<missing>");
    EXPECT_EQ(b.trustStore(), "<missing>");
  }
}

TEST_F(pairingFixture, quitWhileAHandshakeWaitsForTheUserEndsItAtOnce) {
  // Questions that would wait an hour: only closing the queue lets the handshake go.
  questionTimes patient{1s, 1h};
  computer a(lan, {192, 168, 50, 1}, "anna", patient), b(lan, {192, 168, 50, 2}, "bert", patient);
  a.c.pairing->pair(b.ip, {});
  // Neither app ticks: both handshakes wait for their users.
  ASSERT_TRUE(testkit::eventually([&] { return a.c.questions.size() == 1 && b.c.questions.size() == 1; }));

  auto quit = std::async(std::launch::async, [&] { shutdownApp(b.c); });
  bool ended = quit.wait_for(30s) == std::future_status::ready;
  if (!ended) b.c.questions.close();  // let the test end
  quit.get();
  EXPECT_TRUE(ended) << "quitting waited for the handshake's question";
  EXPECT_EQ(b.c.direct, nullptr);

  // A's user allows, too late: the other side is gone.
  ASSERT_TRUE(testkit::eventually([&] {
    tick(a.c);
    return a.c.status.statusLine() == tr("配对未完成，请检查对方是否开启同步、地址和 TCP 39482");
  }));
  EXPECT_TRUE(a.c.sessions.live().empty());
}

TEST_F(pairingFixture, withDualStreamsOnBothSidesAPasteTakesTheLanes) {
  computer a(lan, {192, 168, 50, 1}, "anna"), b(lan, {192, 168, 50, 2}, "bert");
  for (computer* x : {&a, &b}) x->settings([](desktopSettings& s) { s.Dual = true; });
  a.c.pairing->pair(b.ip, {});
  ASSERT_TRUE(
      until(a, b, [&] { return a.c.sessions.live().size() == 1 && b.c.sessions.live().size() == 1; }));
  peerPtr ab = a.c.sessions.live()[0], ba = b.c.sessions.live()[0];
  ASSERT_TRUE(ab->dual.capable && ba->dual.capable);
  // Both connections come from 127.0.0.1: the lanes of a, which sends, lead to b there.
  {
    std::lock_guard lock(lan.mu);
    lan.ports["127.0.0.1"] = lan.ports[b.ip];
  }

  tempFolder src, dest;
  std::string body(2 * 1'048'576 + 3, 'z');
  std::ofstream(src.path() / "big.bin", std::ios::binary) << body;
  clip files;
  files.kind = clipFiles;
  files.paths = {(src.path() / "big.bin").string()};
  files.count = 1;
  ASSERT_GT(a.c.sessions.broadcastTo(files), 0);
  clip offer;
  ASSERT_TRUE(until(a, b, [&] {
    offer = ba->offered();
    return offer.kind == clipOffer;
  }));
  ASSERT_TRUE(ba->pull(dest.path().string(), offer));
  ASSERT_TRUE(until(a, b, [&] { return ab->dual.sent == 1 && ba->dual.received == 1; }))
      << b.c.status.fileStatus();
  auto got = readFile(dest.path() / "big.bin");
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == body);
}

}  // namespace
}  // namespace ferrow
