/*
 * Pins down how leniently the daemon's JSON is read, and checks two helpers from tailscaled.h: one
 * parses version texts, the other picks out environment entries that configure a node. The inputs
 * are literals or built in place, so no daemon is needed.
 */
#include "network/node/records.h"

#include <gtest/gtest.h>

#include "network/node/tailscaled.h"

namespace ferrow::embedded {
namespace {

TEST(Records, StatusAsTheDaemonWritesIt) {
  // The first peer has mostly lower-case keys and an unknown nested one. The second gives its user
  // as text and its addresses as null, and must still appear in the map.
  auto s = parseStatus(R"({"Version":"1.103.0-t1","BackendState":"Running","AuthURL":"","TailscaleIPs":null,
    "Self":{"ID":"nA","UserID":123456789012,"HostName":"ferrow-1","Online":true,"TailscaleIPs":["100.64.0.1"]},
    "Peer":{"nodekey:ab":{"id":"nB","userid":7,"hostname":"ferrow-2","online":true,"expired":true,
      "TailscaleIPs":["100.64.0.2","fd7a::2"],"Extra":{"x":[1,2]}},
      "nodekey:cd":{"ID":"nC","UserID":"7","TailscaleIPs":null}},"Unknown":1})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Version, "1.103.0-t1");
  EXPECT_EQ(s->BackendState, "Running");
  ASSERT_TRUE(s->Self);
  // This identifier does not fit in 32 bits, so narrowing the field would show here.
  EXPECT_EQ(s->Self->UserID, 123456789012);
  ASSERT_EQ(s->Peer.size(), 2u);
  const auto& b = s->Peer.at("nodekey:ab");
  EXPECT_EQ(b.ID, "nB");
  EXPECT_EQ(b.UserID, 7);
  EXPECT_TRUE(b.Online);
  EXPECT_TRUE(b.Expired);
  EXPECT_EQ(b.TailscaleIPs, (std::vector<std::string>{"100.64.0.2", "fd7a::2"}));
  const auto& c = s->Peer.at("nodekey:cd");
  EXPECT_EQ(c.UserID, 0);  // a user given as text is no user
  EXPECT_FALSE(c.Expired);
  EXPECT_TRUE(c.TailscaleIPs.empty());
}

TEST(Records, EmptyAndBrokenAnswers) {
  // A null Self or Peer counts as absent, and the answer as a whole still parses.
  auto before = parseStatus(R"({"BackendState":"NoState","Self":null,"Peer":null})");
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->Self);
  EXPECT_TRUE(before->Peer.empty());
  for (const char* bad : {"", "[]", "null", "{", "\"Running\""}) EXPECT_FALSE(parseStatus(bad).ok()) << bad;
  EXPECT_FALSE(parseStatus(std::string(answerLimit + 1, ' ')).ok());
}

// Node's numeric ID is ignored in favour of StableID. A null or missing Node still parses, with
// hasNode false.
TEST(Records, WhoIs) {
  struct {
    const char* json;
    bool hasNode;
    std::string stable;
    int64_t user;
  } cases[] = {
      {R"({"Node":{"ID":12,"StableID":"nB","User":7},"UserProfile":{"ID":7}})", true, "nB", 7},
      {R"({"node":{"stableid":"nB","user":7}})", true, "nB", 7},
      {R"({"Node":null,"UserProfile":{"ID":7}})", false, "", 0},
      {R"({"UserProfile":{"ID":7}})", false, "", 0},
      {R"({"Node":{"StableID":"nB","User":"7"}})", true, "nB", 0},
  };
  for (const auto& c : cases) {
    auto w = parseWhoIs(c.json);
    ASSERT_TRUE(w.ok()) << c.json;
    EXPECT_EQ(w->hasNode, c.hasNode) << c.json;
    EXPECT_EQ(w->StableID, c.stable) << c.json;
    EXPECT_EQ(w->User, c.user) << c.json;
  }
}

// Parsing stops after the minor number, so "1.103.0-t1234" gives 1 and 103. A missing dot or minor
// number gives 0 and 0, which listen compares as a very old version.
TEST(Records, DaemonVersions) {
  struct {
    const char* text;
    std::pair<int, int> v;
  } cases[] = {{"1.103.0-t1234", {1, 103}},
               {"1.91.0", {1, 91}},
               {"1.90", {1, 90}},
               {"", {0, 0}},
               {"x1.2", {0, 0}},
               {"1", {0, 0}},
               {"1.", {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(daemonVersion(c.text), c.v) << c.text;
}

// The name ends at the equals sign and is compared in upper case, so "ts_x=" matches. The
// underscore is part of the prefix, which excludes "TS=1", and the prefix must come first, which
// excludes "XTS_A=1".
TEST(Records, NodeVariables) {
  struct {
    const char* entry;
    bool node;
  } cases[] = {{"TS_AUTHKEY=x", true}, {"ts_x=", true},    {"TSNET_DIR=/", true}, {"TS=1", false},
               {"TSNET=1", false},     {"XTS_A=1", false}, {"PORT=41641", false}, {"TS_", true}};
  for (const auto& c : cases) EXPECT_EQ(configuresNode(c.entry), c.node) << c.entry;
}

}  // namespace
}  // namespace ferrow::embedded
