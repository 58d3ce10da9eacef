// Two computers on a LAN and a tailnet, each a complete set of sessions, direct networking, route
// selection and the system Tailscale transport over real sockets from addresses of their own (a
// private network namespace), with a stand-in Tailscale client.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/netns_testing.h"
#include "base/tcp.h"
#include "base/testkit.h"
#include "direct/pairing/handshake.h"
#include "direct/pairing/sessions.h"
#include "direct/route/route.h"
#include "session/session_testkit.h"
#include "session/tailscale/tailscale.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

const char* const lanA = "10.9.0.1";
const char* const lanB = "10.9.0.2";
const char* const tailA = "100.100.0.1";
const char* const tailB = "100.100.0.2";
const char* const tailPhone = "100.100.0.3";

// Set up once for the process, before any task runs: every thread started later inherits it.
const std::string& network() {
  static const std::string why = privateNetwork({lanA, lanB, tailA, tailB, tailPhone});
  return why;
}

// The pairing port of each computer, by every address it has: both share one network stack.
uint16_t pairingPort(const std::string& address) {
  return address == lanA || address == tailA ? 39482 : 39483;
}

std::string peerJSON(const std::string& id, const std::string& ip, const std::string& os) {
  return R"({"ID":")" + id + R"(","DNSName":")" + id + R"(.tail.ts.net.","OS":")" + os +
         R"(","UserID":7,"TailscaleIPs":[")" + ip + R"("],"Online":true})";
}

// One computer.
struct computer {
  computer(std::string tailID, std::string lan, std::string tail, std::string otherID, std::string otherTail,
           tailscaleTimes times)
      : id(std::move(tailID)), lanIP(std::move(lan)), tailIP(std::move(tail)), ts(app.sessions, times) {
    auto made = newDirect(dir.path(), testkit::code, app.settings, app.status, app.paused);
    EXPECT_TRUE(made.net);
    d = std::move(made.net);
    d->tcpPort = pairingPort(lanIP);
    d->udpPort = 0;
    std::string lanAddr = lanIP, tailAddr = tailIP;
    d->interfaces = [lanAddr, tailAddr]() -> result<std::vector<ifaceAddr>> {
      return std::vector<ifaceAddr>{
          {"eth0", true, true, *parseIPv4(lanAddr), ipv4{255, 255, 255, 0}},
          {"tailscale0", true, false, *parseIPv4(tailAddr), ipv4{255, 192, 0, 0}},
      };
    };
    d->setSessions(std::make_shared<hubRegistry>(app.sessions));
    // One network stack holds both computers' addresses: without a source address every
    // connection would come from the address it goes to.
    dialFn dial = [lanAddr, tailAddr](const std::string& address, std::chrono::milliseconds timeout) {
      return dialTcp(address, pairingPort(address), timeout, address.starts_with("10.") ? lanAddr : tailAddr);
    };
    routes = router::create(*d, dial);
    pairingOptions o;
    o.router = routes;
    o.dial = dial;
    pairing = pairingService::create(*d, std::move(o));
    d->listen();
    app.sessions.setRouter(routes);

    std::ofstream(dir.path() / "report") << R"({"BackendState":"Running","Self":)" +
                                                peerJSON(id, tailIP, "linux") + R"(,"Peer":{"k1":)" +
                                                peerJSON(otherID, otherTail, "macOS") + R"(,"k2":)" +
                                                peerJSON("nPHONE", tailPhone, "iOS") + "}}";
    auto client = dir.path() / "tailscale";
    std::ofstream(client) << "#!/bin/sh\nexec cat '" << (dir.path() / "report").string() << "'\n";
    std::filesystem::permissions(client, std::filesystem::perms::owner_all);
    ts.programs = {client.string()};
  }
  ~computer() {
    ts.shutdown();
    pairing.reset();
    app.sessions.shutdown();
  }

  // What this computer hears of the other's beacons on the LAN.
  void hears(const computer& other) { d->discover(other.lanIP, other.d->beaconBytes()); }

  std::string id, lanIP, tailIP;
  tempFolder dir;
  testkit::instance app;
  std::unique_ptr<directNet> d;
  std::shared_ptr<router> routes;
  std::unique_ptr<pairingService> pairing;
  tailscaleLink ts;
};

class tailnetAndLAN : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network().empty()) GTEST_SKIP() << network();
  }
  tailscaleTimes fast{.retry = 200ms, .cycle = 1s, .acceptWait = 100ms, .dialDelay = 2300ms};
};

peerPtr readySession(testkit::instance& app, const std::string& id) {
  peerPtr p;
  eventually([&] {
    p = app.sessions.find(id);
    return p && p->ready.load();
  });
  return p && p->ready.load() ? p : nullptr;
}

// The computer at address takes connections on the tailnet port: probed from a phone, which it
// turns away.
bool listening(const std::string& address) {
  return eventually([&] {
    try {
      dialTcp(address, tailscalePort, 1s, tailPhone)->close();
      return true;
    } catch (const abortError&) {
      return false;
    }
  });
}

bool delivers(computer& from, computer& to, const std::string& text) {
  from.app.sessions.broadcastTo(clip{clipText, text});
  std::optional<event> e;
  eventually([&] { return (e = to.app.sessions.events.tryTake()).has_value(); }, 10s);
  return e && e->x.data == text;
}

TEST_F(tailnetAndLAN, SessionsFormOverTheTailnetAndStayThereWithoutALAN) {
  computer a("nA", lanA, tailA, "nB", tailB, fast), b("nB", lanB, tailB, "nA", tailA, fast);
  b.ts.start();
  ASSERT_TRUE(listening(tailB));
  a.ts.start();
  peerPtr ab = readySession(a.app, "nB"), ba = readySession(b.app, "nA");
  ASSERT_TRUE(ab && ba);
  // The smaller identifier dials; the other accepts on its tailnet address.
  EXPECT_EQ(ba->c->localAddr(), std::string(tailB) + ":39481");
  EXPECT_EQ(hostOf(ab->c->localAddr()), tailA);
  EXPECT_EQ(a.ts.ownID(), "nA");
  // Nothing heard on the LAN: route selection ran and left the stream where it was.
  EXPECT_EQ(ab->routed(), nullptr);
  EXPECT_EQ(ab->remote.DeviceKey, b.d->id);
  EXPECT_TRUE(ab->remote.PathIP.empty());
  EXPECT_TRUE(delivers(a, b, "over the tailnet"));
  EXPECT_TRUE(delivers(b, a, "and back"));
}

TEST_F(tailnetAndLAN, ATailnetSessionMovesToTheLANBothSidesHeard) {
  computer a("nA", lanA, tailA, "nB", tailB, fast), b("nB", lanB, tailB, "nA", tailA, fast);
  a.hears(b);
  b.hears(a);
  a.ts.start();
  b.ts.start();
  peerPtr ab = readySession(a.app, "nB"), ba = readySession(b.app, "nA");
  ASSERT_TRUE(ab && ba);
  ASSERT_TRUE(ab->routed() && ba->routed());
  EXPECT_EQ(hostOf(ab->routed()->remoteAddr()), lanB);
  EXPECT_EQ(hostOf(ba->routed()->remoteAddr()), lanA);
  EXPECT_EQ(ab->remote.PathIP, lanB);
  EXPECT_EQ(ab->remote.AdapterKey, "lan");
  EXPECT_EQ(ba->remote.AdapterKey, "lan");
  EXPECT_EQ(ab->remote.VerifiedIPs, lanB);
  // The session stays a tailnet session, now streaming over the LAN.
  EXPECT_TRUE(ab->remote.DirectIP.empty());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(delivers(a, b, "clip " + std::to_string(i)));
    ASSERT_TRUE(delivers(b, a, "reply " + std::to_string(i)));
  }
  // Every trial connection but the winner went with the race.
  EXPECT_EQ(a.d->routes.openTickets(), 0u);
}

// The LAN address a moved session leaves from goes away: the kernel's event ends the session at
// once (the bound is below the kernel's limit for unacknowledged data, which would end it too),
// and the computers meet again over the tailnet.
TEST_F(tailnetAndLAN, ALANAddressThatGoesEndsItsSessionAtOnce) {
  computer a("nA", lanA, tailA, "nB", tailB, fast), b("nB", lanB, tailB, "nA", tailA, fast);
  a.hears(b);
  b.hears(a);
  a.ts.start();
  b.ts.start();
  peerPtr ab = readySession(a.app, "nB");
  ASSERT_TRUE(ab && ab->routed());
  ASSERT_EQ(hostOf(ab->routed()->localAddr()), lanA);
  a.d->start();
  // The watcher has read the addresses once it is running: an event now is one it acts on.
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::system((std::string("ip addr del ") + lanA + "/32 dev lo").c_str()), 0);
  ASSERT_TRUE(ab->waitEnded(10s));
  peerPtr again;
  ASSERT_TRUE(eventually([&] {
    again = a.app.sessions.find("nB");
    return again && again != ab && again->ready.load();
  }));
  EXPECT_TRUE(delivers(a, b, "after the LAN address went"));
}

// A tailnet session that ends is dialled again within the transport's cycle, not at its end: an
// hour here, so only the redial within it can bring the session back.
TEST_F(tailnetAndLAN, AnEndedTailnetSessionIsDialledAgainWithinTheCycle) {
  tailscaleTimes hour = fast;
  hour.cycle = 1h;
  computer a("nA", lanA, tailA, "nB", tailB, hour), b("nB", lanB, tailB, "nA", tailA, hour);
  b.ts.start();
  ASSERT_TRUE(listening(tailB));
  a.ts.start();
  peerPtr first = readySession(a.app, "nB");
  ASSERT_TRUE(first);
  // The dials of the cycle's start are over, the larger identifier's delayed one included.
  std::this_thread::sleep_for(hour.dialDelay + hour.dialTimeout);
  first->Close();
  ASSERT_TRUE(first->waitEnded(10s));
  peerPtr again;
  ASSERT_TRUE(eventually([&] {
    again = a.app.sessions.find("nB");
    return again && again != first && again->ready.load();
  }));
  EXPECT_TRUE(delivers(b, a, "over the redialled session"));
}

// The LAN appears under a session that runs over the tailnet: once each computer hears the other's
// beacon, the session is ended and the redialled one runs on the LAN; every clip sent before and
// after arrives once.
TEST_F(tailnetAndLAN, ATailnetSessionMovesToTheLANOnceTheLANIsHeard) {
  computer a("nA", lanA, tailA, "nB", tailB, fast), b("nB", lanB, tailB, "nA", tailA, fast);
  b.ts.start();
  ASSERT_TRUE(listening(tailB));
  a.ts.start();
  peerPtr first = readySession(a.app, "nB");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->routed(), nullptr);
  ASSERT_TRUE(delivers(a, b, "over the tailnet"));
  a.hears(b);
  b.hears(a);
  peerPtr moved;
  ASSERT_TRUE(eventually(
      [&] {
        moved = a.app.sessions.find("nB");
        return moved && moved != first && moved->ready.load() && moved->routed();
      },
      20s));
  EXPECT_EQ(hostOf(moved->routed()->remoteAddr()), lanB);
  EXPECT_EQ(moved->remote.AdapterKey, "lan");
  ASSERT_TRUE(delivers(a, b, "over the LAN"));
  ASSERT_TRUE(delivers(b, a, "and back"));
  // Heard again, the session on the LAN stays.
  b.d->heard.age(lanA, candidateTTL);
  a.d->heard.age(lanB, candidateTTL);
  a.hears(b);
  b.hears(a);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(a.app.sessions.find("nB"), moved);
  EXPECT_EQ(a.app.sessions.events.size(), 0u) << "a clip arrived twice";
}

TEST_F(tailnetAndLAN, APeerOfAnotherSystemIsNeverTakenIn) {
  computer a("nA", lanA, tailA, "nB", tailB, fast);
  a.ts.start();
  ASSERT_TRUE(listening(tailA));
  connPtr c = dialTcp(tailA, tailscalePort, 1s, tailPhone);
  c->setDeadline(clock::now() + 5s);
  uint8_t b;
  EXPECT_THROW(c->readSome(&b, 1), abortError);
  EXPECT_EQ(a.app.sessions.count(), 0u);
}

}  // namespace
}  // namespace ferrow
