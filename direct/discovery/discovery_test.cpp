/*
 * Feeds hand-built datagrams straight into directNet::discover, without a socket, and checks what
 * the candidate table holds afterwards. Each test makes its own testInstance, so tables, pairings
 * and tokens do not carry over between tests. Entries are read back through fresh, heardAt and
 * size, and age puts the last hearing of an address into the past instead of waiting. The last two
 * tests add answered members and live sessions, which change what is listed without another
 * beacon.
 */
#include "direct/discovery/discovery.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/utf8.h"
#include "direct/net/test_util.h"

namespace ferrow {
namespace {

std::string beaconOf(const std::string& token) {
  return std::string(beaconMagic) + token;
}

std::vector<std::string> ipsOf(const std::vector<candidatePtr>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c->ip);
  return out;
}

TEST(discovery, onlyWellFormedBeaconsCount) {
  const std::string token = digest("peer");
  struct row {
    const char* what;
    std::string datagram;
    bool beacon;
  };
  // The wrong-magic rows are still 68 bytes long (4 + 64), so only the prefix check can refuse
  // them; the 67 and 69 byte rows miss the length by one on either side.
  const std::vector<row> rows = {
      {"beacon", beaconOf(token), true},
      {"67 bytes", beaconOf(token).substr(0, 67), false},
      {"69 bytes", beaconOf(token) + "0", false},
      {"lower-case hex", beaconOf(asciiLower(token)), false},
      {"other magic", "QM5 " + token, false},
      {"no space", "QM4_" + token, false},
      {"not hex", beaconOf(token.substr(0, 63) + "G"), false},
      {"empty", "", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(beaconToken(r.datagram).has_value(), r.beacon) << r.what;
    // A new instance for each row keeps the expected count at 0 or 1, whatever the earlier rows
    // left behind.
    testInstance a;
    ASSERT_TRUE(a.d);
    a.d->discover("192.168.1.9", r.datagram);
    EXPECT_EQ(a.d->heard.fresh().size(), r.beacon ? 1u : 0u) << r.what;
  }
}

TEST(discovery, senderAndOwnTokenAreChecked) {
  testInstance a;
  ASSERT_TRUE(a.d);
  const std::string token = digest("peer");
  for (const char* bad : {"127.0.0.1", "0.0.0.0", "224.0.0.1", "192.168.1.09", "::1", ""})
    a.d->discover(bad, beaconOf(token));
  // The sender address is valid here, so only the comparison with the instance's own token can
  // refuse this beacon.
  a.d->discover("192.168.1.9", a.d->beaconBytes());
  EXPECT_TRUE(a.d->heard.fresh().empty());

  a.d->discover("192.168.1.9", beaconOf(token));
  auto got = a.d->heard.fresh();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->ip, "192.168.1.9");
  EXPECT_EQ(got[0]->token, token);
  EXPECT_TRUE(got[0]->provider.empty());
}

TEST(discovery, tableHoldsSixtyFourAddresses) {
  testInstance a;
  ASSERT_TRUE(a.d);
  const std::string token = digest("peer");
  // The table goes by address: one token repeated from 64 addresses takes 64 places.
  for (int i = 1; i <= 64; ++i) a.d->discover("10.0.1." + std::to_string(i), beaconOf(token));
  // Full of strangers: the least recently heard one makes room.
  a.d->heard.age("10.0.1.30", std::chrono::seconds(5));
  a.d->discover("10.0.2.1", beaconOf(token));
  EXPECT_EQ(a.d->heard.fresh().size(), 64u);
  EXPECT_TRUE(a.d->heard.heardAt("10.0.2.1"));
  EXPECT_FALSE(a.d->heard.heardAt("10.0.1.30"));

  // A known address is still refreshed.
  a.d->heard.age("10.0.1.7", std::chrono::seconds(10));
  auto record = a.d->heard.heardAt("10.0.1.7");
  a.d->discover("10.0.1.7", beaconOf(token));
  // The same pointer means the record was refreshed in place. It was aged by 10 seconds, so a seen
  // time within the last 5 can only come from this beacon.
  EXPECT_EQ(a.d->heard.heardAt("10.0.1.7"), record);
  EXPECT_GT(record->seen, clock::now() - std::chrono::seconds(5));

  // Once one expires, a new address finds room.
  a.d->heard.age("10.0.1.9", candidateTTL);
  a.d->discover("10.0.2.2", beaconOf(token));
  EXPECT_TRUE(a.d->heard.heardAt("10.0.2.2"));
  EXPECT_FALSE(a.d->heard.heardAt("10.0.1.9"));
  EXPECT_EQ(a.d->heard.size(), 64u);
}

TEST(discovery, aFloodOfStrangersKeepsPairedComputers) {
  testInstance a;
  ASSERT_TRUE(a.d);
  // The desk is known by its main address and the laptop only by an alternate one. Their beacon
  // tokens differ from the pairing keys, so it is the address that protects them.
  a.d->routes.load({{digest("desk"), "192.168.1.20"}}, {{digest("laptop"), {"10.8.0.4"}}});
  a.d->discover("192.168.1.20", beaconOf(digest("desk run")));
  a.d->discover("10.8.0.4", beaconOf(digest("laptop run")));
  // At 10 seconds both are older than any stranger, yet below the 16 second limit: by age alone
  // they would be the first to go.
  a.d->heard.age("192.168.1.20", std::chrono::seconds(10));
  a.d->heard.age("10.8.0.4", std::chrono::seconds(10));
  for (int i = 0; i < 1000; ++i)
    a.d->discover("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1),
                  beaconOf(digest("x")));
  EXPECT_EQ(a.d->heard.size(), 64u);
  EXPECT_TRUE(a.d->heard.heardAt("192.168.1.20"));
  EXPECT_TRUE(a.d->heard.heardAt("10.8.0.4"));
  // The newest strangers are the ones kept.
  EXPECT_TRUE(a.d->heard.heardAt("10.0.4.200"));
  EXPECT_FALSE(a.d->heard.heardAt("10.0.0.1"));
}

TEST(discovery, aNewTokenMakesANewRecord) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.d->discover("192.168.1.9", beaconOf(digest("first run")));
  auto old = a.d->heard.fresh();
  ASSERT_EQ(old.size(), 1u);
  a.d->discover("192.168.1.9", beaconOf(digest("first run")));
  EXPECT_EQ(a.d->heard.fresh()[0], old[0]);
  a.d->discover("192.168.1.9", beaconOf(digest("second run")));
  auto now = a.d->heard.fresh();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], old[0]);
  EXPECT_EQ(now[0]->token, digest("second run"));
}

TEST(discovery, freshOrderAndMembers) {
  testInstance a;
  ASSERT_TRUE(a.d);
  const std::string token = digest("peer");
  for (const char* ip : {"10.0.0.2", "192.168.1.9", "10.0.0.10", "10.0.0.3"})
    a.d->discover(ip, beaconOf(token));
  a.d->heard.age("10.0.0.3", candidateTTL);  // exactly 16 seconds: no longer fresh
  auto m1 = std::make_shared<candidate>(candidate{"100.80.0.5", "", "netbird", "desk", {}});
  auto m2 = std::make_shared<candidate>(candidate{"10.0.0.2", "", "netbird", "covered", {}});
  auto m3 = std::make_shared<candidate>(candidate{"10.0.0.3", "", "wireguard", "stale beacon", {}});
  a.d->heard.answer(a.d->heard.epoch(), {m1, m2, m3}, clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(ipsOf(a.d->heard.fresh()),
            (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "192.168.1.9", "100.80.0.5", "10.0.0.3"}));
  a.d->heard.answer(a.d->heard.epoch(), {m1, m2, m3}, clock::now());
  EXPECT_EQ(ipsOf(a.d->heard.fresh()), (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "192.168.1.9"}));
  EXPECT_TRUE(a.d->heard.members().empty());
}

TEST(discovery, candidatesLeaveOutLiveComputers) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.ifaces = {{"wlp2s0", true, true, {192, 168, 1, 2}, ipv4{255, 255, 255, 0}},
              {"ztrf26s5jd", true, true, {10, 147, 17, 2}, ipv4{255, 255, 0, 0}}};
  const std::string connected = digest("connected"), free = digest("free");
  a.d->discover("10.147.17.8", beaconOf(free));
  a.d->discover("10.147.17.9", beaconOf(connected));
  a.d->discover("192.168.1.8", beaconOf(free));
  a.d->discover("192.168.1.9", beaconOf(connected));
  node live;
  // Only the token is set, so the live computer has to be recognised by it, and both of its
  // addresses disappear. The free one, heard on two networks, becomes a single candidate with its
  // LAN address.
  live.Beacon = connected;
  auto sessions = std::make_shared<scriptedRegistry>();
  sessions->live = [&] { return std::vector<node>{live}; };
  a.d->setSessions(sessions);
  auto got = a.d->candidates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->ip, "192.168.1.8");
}

}  // namespace
}  // namespace ferrow
