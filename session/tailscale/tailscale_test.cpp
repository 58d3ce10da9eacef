#include "session/tailscale/tailscale.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tcp.h"
#include "base/testkit.h"
#include "core/locale.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// As `tailscale status --json` writes it, abridged: the members the app reads and some it ignores.
std::string report(const std::string& state, const std::string& selfIP, const std::string& peerOS,
                   int64_t user = 4242) {
  // The peer under nodekey:cc has an empty ID and must be passed over, so these reports yield at
  // most one candidate, the peer under nodekey:bb.
  return R"({"Version":"1.58.2","BackendState":")" + state + R"(","TailscaleIPs":[")" + selfIP +
         R"("],"Self":{"ID":"nSELF","PublicKey":"nodekey:aa","HostName":"box","DNSName":"box.tail1234.ts.net.",
"OS":"linux","UserID":)" +
         std::to_string(user) + R"(,"TailscaleIPs":[")" + selfIP + R"(","fd7a:115c:a1e0::1"],"Online":true},
"Peer":{"nodekey:bb":{"ID":"nPEER","DNSName":"mac.tail1234.ts.net.","OS":")" +
         peerOS + R"(","UserID":4242,"TailscaleIPs":["100.100.0.2"],"Online":true,"Relay":"fra"},
"nodekey:cc":{"ID":"","DNSName":"ghost.","OS":"linux","TailscaleIPs":["100.100.0.3"]}},"User":null})";
}

struct mapCase {
  const char* name;
  std::string json;
  bool usable;
  std::size_t candidates;
};

class statusReports : public ::testing::TestWithParam<mapCase> {};

// The two expectations are independent: a signed-out report is unusable and still yields its one
// candidate, so a caller has to ask usable() as well.
TEST_P(statusReports, AreUsableAndYieldCandidates) {
  auto m = decodeNetmap(GetParam().json);
  ASSERT_TRUE(m);
  EXPECT_EQ(usable(*m), GetParam().usable);
  EXPECT_EQ(tailCandidates(*m).size(), GetParam().candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, statusReports,
    ::testing::Values(
        mapCase{"Running", report("Running", "100.100.0.1", "macOS"), true, 1},
        mapCase{"LinuxPeer", report("Running", "100.100.0.1", "linux"), true, 1},
        mapCase{"WindowsPeer", report("Running", "100.100.0.1", "windows"), true, 1},
        mapCase{"DarwinPeer", report("Running", "100.100.0.1", "Darwin"), true, 1},
        mapCase{"PhoneIsNoCandidate", report("Running", "100.100.0.1", "android"), true, 0},
        mapCase{"SignedOut", report("NeedsLogin", "100.100.0.1", "macOS"), false, 1},
        mapCase{"SelfOutsideTheTailnetRange", report("Running", "100.128.0.1", "macOS"), false, 1},
        mapCase{"NoUser", report("Running", "100.100.0.1", "macOS", 0), false, 1},
        mapCase{"NullPeers", R"({"BackendState":"Stopped","Self":null,"Peer":null})", false, 0},
        mapCase{"KeysInOtherCase",
                R"({"backendstate":"Running","self":{"id":"a","userid":1,"tailscaleips":["100.64.0.1"]},
"peer":{"k":{"id":"b","os":"WINDOWS","tailscaleips":["100.127.255.254"]}}})",
                true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Wrong types fail at the top level, inside a peer and in single members. A null Self or Peer is
// not among them: the NullPeers case decodes.
TEST(statusReports, MalformedReportsFail) {
  for (const char* bad :
       {"", "[]", "{", R"({"Peer":[1]})", R"({"Self":{"UserID":"x"}})", R"({"BackendState":3})"})
    EXPECT_FALSE(decodeNetmap(bad)) << bad;
}

// A stand-in client: prints what the file report holds, only when asked the way the app asks.
std::string standIn(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(mapTS, TakesTheFirstProgramWithAUsableReport) {
  tempFolder dir;
  std::ofstream(dir.path() / "report") << report("Running", "100.100.0.1", "macOS");
  testkit::instance a;
  tailscaleLink t(a.sessions);
  std::string reportFile = (dir.path() / "report").string();
  t.programs = {
      (dir.path() / "missing").string(),
      standIn(dir.path(), "fails", "exit 1"),
      standIn(dir.path(), "garbage", "echo '{not json'"),
      // The real client talks JSON only to a caller that names itself a command-line client.
      standIn(dir.path(), "client",
              "[ \"$1 $2\" = 'status --json' ] && [ \"$TAILSCALE_BE_CLI\" = 1 ] && exec cat '" + reportFile +
                  "'; exit 2"),
  };
  auto m = t.mapTS();
  ASSERT_TRUE(m) << m.err().text;
  EXPECT_EQ(m->Self.ID, "nSELF");
  EXPECT_EQ(m->Peer.at("nodekey:bb").OS, "macOS");
}

TEST(mapTS, NoUsableReportAsksToConnect) {
  tempFolder dir;
  testkit::instance a;
  tailscaleLink t(a.sessions, tailscaleTimes{.report = 300ms});
  t.programs = {standIn(dir.path(), "stopped", "echo '{\"BackendState\":\"Stopped\"}'"),
                standIn(dir.path(), "hangs", "sleep 5")};
  auto started = clock::now();
  auto m = t.mapTS();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.err().text, tr("请先连接 Tailscale"));
  EXPECT_LT(clock::now() - started, 4s);
}

// Someone on the tailnet who does not know the code, dialling in on the listener.
struct tailnetDoor {
  testkit::instance a;
  tailscaleLink t{a.sessions};
  tcpListener l{"127.0.0.1", 0};
  node self = member("nSELF", "box.tail1234.ts.net.", "100.100.0.1", 7);
  std::map<std::string, node> candidates;

  // ask: the sessions' confirmation for another account; none refuses.
  explicit tailnetDoor(std::function<bool(const node&)> ask = {})
      : a{hubParts{testkit::code, std::move(ask)}, sessionTimes{.hello = 400ms}} {
    setLanguage(2);
  }
  static node member(std::string id, std::string dns, std::string address, int64_t user) {
    node n = testkit::tailNode(std::move(id), std::move(dns), std::move(address));
    n.UserID = user;
    return n;
  }
  // A connection from the stranger, taken as the listener takes it.
  connPtr dialIn() {
    connPtr c = dialTcp("127.0.0.1", l.port(), 5s);
    t.incoming(l.accept(clock::now() + 5s), self, candidates);
    return c;
  }
  // Sends magic, a nonce and then `after`; returns every byte received until the connection ends,
  // once the session is gone again.
  std::string knock(const std::string& after) {
    connPtr c = dialIn();
    std::string hello = "TQM3" + std::string(32, 'n') + after;
    c->writeAll(hello.data(), hello.size());
    c->setReadDeadline(clock::now() + 10s);
    std::string got;
    char buf[256];
    try {
      for (;;) got.append(buf, c->readSome(buf, sizeof buf));
    } catch (const abortError&) {
    }
    EXPECT_TRUE(eventually([&] { return testkit::registeredCount(a.sessions) == 0; }));
    return got;
  }
  std::size_t told() const {
    std::size_t n = 0;
    for (const auto& line : a.status.logLines())
      n += line.find("tried wrong sync codes: intruder") != std::string::npos;
    return n;
  }
};

TEST(tailnetHello, aStrangerGetsNoProofAndWaitsAfterThreeWrongOnes) {
  tailnetDoor door;
  door.candidates["127.0.0.1"] =
      tailnetDoor::member("nSTRANGER", "intruder.tail1234.ts.net.", "100.100.0.9", 7);
  // Waiting for the proof: the deadline ends the hello with nothing but magic and nonce sent.
  EXPECT_EQ(door.knock("").size(), 36u);
  EXPECT_EQ(door.told(), 0u);
  const std::string guess(32, 'p');
  for (int i = 0; i < helloThrottle::freeFailures; ++i) EXPECT_EQ(door.knock(guess).size(), 36u) << i;
  EXPECT_EQ(door.told(), 1u);
  // Now it waits: the next connection is closed before the hello starts.
  EXPECT_EQ(door.knock(guess), "");
  EXPECT_EQ(door.knock(guess), "");
  EXPECT_EQ(door.told(), 1u);
}

TEST(tailnetHello, anotherAccountIsApprovedBeforeAnyHelloByte) {
  std::atomic<int> asked{0};
  std::atomic<bool> approve{false};
  tailnetDoor door([&](const node& n) {
    EXPECT_EQ(n.ID, "nOTHER");
    ++asked;
    return approve.load();
  });
  door.candidates["127.0.0.1"] = tailnetDoor::member("nOTHER", "other.tail1234.ts.net.", "100.100.0.9", 8);
  EXPECT_EQ(door.knock(std::string(32, 'p')), "");
  EXPECT_EQ(asked, 1);
  approve = true;
  EXPECT_EQ(door.knock(std::string(32, 'p')).size(), 36u);
  EXPECT_EQ(asked, 2);
}

// The accepting side verifies first; both an installed peer (proves at once) and a new one (a
// dialling session of its own) connect through it.
TEST(tailnetHello, installedAndNewPeersConnectThroughTheDoor) {
  tailnetDoor door;
  node peer = tailnetDoor::member("nPEER", "mac.tail1234.ts.net.", "100.100.0.2", 7);
  door.candidates["127.0.0.1"] = peer;

  testkit::rawPeer installed{door.dialIn()};
  ASSERT_TRUE(installed.hello(testkit::code, peer.ID, door.self.ID).parcels);
  installed.start();
  ASSERT_TRUE(eventually([&] {
    peerPtr p = testkit::registered(door.a.sessions, peer.ID);
    return p && p->ready;
  }));
  door.a.sessions.stopPeers();
  ASSERT_TRUE(eventually([&] { return testkit::registeredCount(door.a.sessions) == 0; }));

  testkit::instance b;
  b.sessions.accept(door.dialIn(), peer, door.self);
  for (sessionHub* h : {&door.a.sessions, &b.sessions})
    EXPECT_TRUE(eventually([&] { return !h->live().empty(); }));
}

}  // namespace
}  // namespace ferrow
