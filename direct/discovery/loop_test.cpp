#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto.h"
#include "base/tcp.h"
#include "core/locale.h"
#include "direct/discovery/discovery.h"
#include "direct/net/test_util.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// A port that is free for both TCP and UDP on every IPv4 address right now.
uint16_t freePort() {
  for (;;) {
    auto u = udpSocket::open({0, 0, 0, 0}, 0);
    if (!u) continue;
    uint16_t p = (*u)->port();
    try {
      tcpListener l("", p);
      return p;
    } catch (const abortError&) {
    }
  }
}

void usePorts(testInstance& a, uint16_t port) {
  a.d->tcpPort = port;
  a.d->udpPort = port;
}

bool connects(uint16_t port) {
  try {
    dialTcp("127.0.0.1", port, 2s)->close();
    return true;
  } catch (const abortError&) {
    return false;
  }
}

// Accepted connections as the handshake would get them.
struct inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;

  queueFn hook() {
    return
        [this](connPtr c, const std::string& address, const std::string& key, std::vector<std::string> alts) {
          std::string line = c ? "conn" : "dial";
          line += " " + address + " " + key;
          for (const auto& x : alts) line += " " + x;
          if (c) c->close();
          std::lock_guard lock(mu);
          calls.push_back(line);
          cv.notify_all();
        };
  }
  bool waitFor(std::size_t n, clock::duration limit = 5s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return calls.size() >= n; });
  }
};

TEST(loop, listenOpensBothSocketsAndHandsOverConnections) {
  testInstance a;
  ASSERT_TRUE(a.d);
  uint16_t port = freePort();
  usePorts(a, port);
  inbox in;
  a.d->setQueue(in.hook());
  ASSERT_TRUE(a.d->listen());
  EXPECT_TRUE(a.d->listen());  // nothing more to open
  ASSERT_TRUE(connects(port));
  ASSERT_TRUE(in.waitFor(1));
  EXPECT_EQ(in.calls[0], "conn  ");
  EXPECT_EQ(a.d->openUdpPort(), port);

  // Pausing closes both; the next listen after resuming opens them again on the same ports.
  a.paused = true;
  a.d->stop();
  EXPECT_EQ(a.d->heard.epoch(), 1);
  EXPECT_FALSE(a.d->listen());
  EXPECT_FALSE(connects(port));
  a.paused = false;
  ASSERT_TRUE(a.d->listen());
  ASSERT_TRUE(connects(port));
  ASSERT_TRUE(in.waitFor(2));
  a.d->shutdown();
  EXPECT_FALSE(connects(port));
}

TEST(loop, takenPortsAreReported) {
  setLanguage(0);
  testInstance a, b;
  ASSERT_TRUE(a.d && b.d);
  uint16_t port = freePort();
  usePorts(a, port);
  usePorts(b, port);
  ASSERT_TRUE(a.d->listen());
  EXPECT_FALSE(b.d->listen());
  // The holder is this very program, which /proc names.
  std::ifstream comm("/proc/self/comm");
  std::string self;
  std::getline(comm, self);
  auto log = b.status.logLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].ends_with("无法接收入站配对：TCP 39482 已被 " + self + " 占用")) << log[1];
  EXPECT_TRUE(log[0].ends_with("无法自动发现设备：UDP 39482 已被 " + self + " 占用，请输入 IP")) << log[0];
  EXPECT_FALSE(b.d->openTcpPort());
  EXPECT_FALSE(b.d->openUdpPort());
  // Still taken at the next passes: nothing more is said.
  b.status.say("其他消息");
  EXPECT_FALSE(b.d->listen());
  EXPECT_FALSE(b.d->listen());
  EXPECT_EQ(b.status.logLines().size(), 3u);
  // Once the other instance lets go, the next attempt succeeds.
  a.d->shutdown();
  EXPECT_TRUE(b.d->listen());
}

TEST(loop, stopForgetsWhatWasHeard) {
  testInstance a;
  ASSERT_TRUE(a.d);
  usePorts(a, freePort());
  ASSERT_TRUE(a.d->listen());
  a.d->discover("192.168.1.9", std::string(beaconMagic) + digest("peer"));
  a.d->remember(digest("k"), "192.168.1.9", {"10.0.0.2"});
  auto [mine, theirs] = socketPair();
  ASSERT_TRUE(a.d->handshakes.admit(mine, "", "192.168.1.9"));
  auto until = clock::now() + 46s;
  a.d->heard.answer(a.d->heard.epoch(),
                    {std::make_shared<candidate>(candidate{"100.80.0.5", "", "netbird", "", {}})}, until);
  ASSERT_TRUE(a.d->heard.beginQuery(clock::now(), 30s, true));
  a.d->stop();
  EXPECT_EQ(a.d->heard.epoch(), 1);
  EXPECT_FALSE(a.d->openTcpPort());
  EXPECT_FALSE(a.d->openUdpPort());
  EXPECT_EQ(a.d->heard.size(), 0u);
  EXPECT_TRUE(a.d->heard.members().empty());
  EXPECT_FALSE(a.d->heard.querying());
  EXPECT_EQ(a.d->heard.nextQuery(), clock::time_point{});
  EXPECT_EQ(a.d->heard.membersUntil(), until);
  EXPECT_EQ(a.d->handshakes.epoch(), 1);
  EXPECT_FALSE(a.d->handshakes.idle());  // its task removes the connection
  EXPECT_EQ(a.d->routes.pairs().size(), 1u);
  EXPECT_EQ(a.d->routes.alternates().size(), 1u);
  char c;
  EXPECT_THROW(theirs->readSome(&c, 1), abortError);
}

// Datagrams from loopback never become candidates, but they go through the receive task; a beacon
// of another size or from the own token never does either.
TEST(loop, receiveTaskReadsUntilClosed) {
  testInstance a;
  ASSERT_TRUE(a.d);
  uint16_t port = freePort();
  usePorts(a, port);
  ASSERT_TRUE(a.d->listen());
  auto out = udpSocket::open({127, 0, 0, 1}, 0);
  ASSERT_TRUE(out);
  std::string beacon = std::string(beaconMagic) + digest("peer");
  EXPECT_TRUE((*out)->sendTo(beacon.data(), beacon.size(), {127, 0, 0, 1}, port));
  a.d->shutdown();
  EXPECT_TRUE(a.d->heard.fresh().empty());
  // The port is free again.
  EXPECT_TRUE(udpSocket::open({0, 0, 0, 0}, port));
}

TEST(loop, reconnectDialsPairedComputersThatMayConnect) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.ifaces = {{"tun0", true, false, {10, 147, 17, 5}, ipv4{255, 255, 0, 0}},
              {"eth0", true, true, {192, 168, 1, 2}, ipv4{255, 255, 255, 0}}};
  const std::string lan = digest("lan"), dialledIn = digest("in"), blockedKey = digest("blocked"),
                    reconfirm = digest("reconfirm"), live = digest("live"), ownOnly = digest("own"),
                    plain = digest("plain");
  a.d->routes.load({{lan, "10.147.17.9"},
                    {dialledIn, "-"},
                    {blockedKey, "192.168.1.7"},
                    {reconfirm, "192.168.1.8"},
                    {live, "192.168.1.9"},
                    {ownOnly, "192.168.1.2"},
                    {plain, "172.16.5.5"}},
                   {{lan, {"192.168.1.20", "192.168.1.2", "172.16.0.9"}}, {ownOnly, {"10.147.17.5"}}});
  auto s = std::make_shared<desktopSettings>();
  s->Devices[blockedKey].Mode = modeBlocked;
  s->Devices[reconfirm].Reconfirm = true;
  s->Devices[plain].Mode = modeSendOnly;
  a.settings.publish(s);
  auto sessions = std::make_shared<scriptedRegistry>();
  sessions->has = [&](const std::string& id) { return id == live; };
  a.d->setSessions(sessions);
  inbox in;
  a.d->setQueue(in.hook());
  a.d->reconnect();
  std::sort(in.calls.begin(), in.calls.end());
  std::vector<std::string> want = {"dial 192.168.1.20 " + lan + " 10.147.17.9 172.16.0.9",
                                   "dial 172.16.5.5 " + plain};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(in.calls, want);
}

// A paired computer heard anew (for the first time, restarted with a new token, or back within
// reach after a silence) is dialled at once, not at the next reconnect pass; its beacon again, or
// a stranger's, dials nobody.
TEST(loop, aPairedComputerHeardAnewIsDialledAtOnce) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.ifaces = {{"eth0", true, true, {192, 168, 1, 2}, ipv4{255, 255, 255, 0}}};
  const std::string key = digest("paired");
  a.d->routes.load({{key, "192.168.1.30"}}, {});
  inbox in;
  a.d->setQueue(in.hook());
  auto beacon = [](const std::string& token) { return std::string(beaconMagic) + digest(token); };
  const std::string dial = "dial 192.168.1.30 " + key;
  struct hearing {
    const char* name;
    const char* address;
    const char* token;
    std::chrono::seconds silent;     // since the last beacon from that address
    std::vector<std::string> calls;  // all so far
  };
  for (const auto& k :
       std::vector<hearing>{{"first heard", "192.168.1.30", "one", 0s, {dial}},
                            {"heard again", "192.168.1.30", "one", 4s, {dial}},
                            {"a stranger", "192.168.1.40", "two", 0s, {dial}},
                            {"restarted", "192.168.1.30", "three", 0s, {dial, dial}},
                            {"back within reach", "192.168.1.30", "three", 11s, {dial, dial, dial}}}) {
    if (k.silent > 0s) a.d->heard.age(k.address, k.silent);
    a.d->discover(k.address, beacon(k.token));
    EXPECT_EQ(in.calls, k.calls) << k.name;
  }
  // Paused, nothing is dialled.
  a.paused = true;
  a.d->discover("192.168.1.30", beacon("four"));
  EXPECT_EQ(in.calls.size(), 3u);
}

TEST(loop, runsPassesUntilShutdown) {
  testInstance a;
  ASSERT_TRUE(a.d);
  uint16_t port = freePort();
  usePorts(a, port);
  a.d->passEvery = 20ms;
  const std::string key = digest("paired");
  a.d->routes.load({{key, "192.168.7.7"}}, {});
  inbox in;
  a.d->setQueue(in.hook());
  a.d->start();
  // The first pass dials the paired computer, pass 1 again, and every third pass after it.
  ASSERT_TRUE(in.waitFor(2));
  EXPECT_EQ(in.calls[0], "dial 192.168.7.7 " + key);
  ASSERT_TRUE(connects(port));

  // Paused: the loop leaves the sockets closed and dials nobody.
  a.paused = true;
  a.d->stop();
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(connects(port));
  std::size_t calls;
  {
    std::lock_guard lock(in.mu);
    calls = in.calls.size();
  }
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(in.mu);
    EXPECT_EQ(in.calls.size(), calls);
  }

  // The pass after resuming opens both sockets again, although the loop's announcement still
  // holds the old UDP socket.
  a.paused = false;
  ASSERT_TRUE(in.waitFor(calls + 1));
  EXPECT_TRUE(connects(port));
  EXPECT_TRUE(a.d->openUdpPort());
  EXPECT_TRUE(a.status.logLines().empty());
  a.d->shutdown();
  EXPECT_FALSE(connects(port));
  EXPECT_FALSE(a.d->spawn("late", [] {}));
}

}  // namespace
}  // namespace ferrow
