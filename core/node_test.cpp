/*
 * Checks how a node is decoded from JSON, how its overlay address is picked and how its display
 * name is chosen. The tables build nodes by hand with only the fields under test, so the remaining
 * fields keep their defaults. The placeholder name is expected in Chinese, which holds while
 * language 0 is current.
 */
#include "core/node.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferrow {
namespace {

TEST(node, decodesStatusMembersInAnyCase) {
  // DirectIP and PathIP are in the input on purpose, to show that decodeNode leaves them empty
  // even when the report has them.
  auto j = nlohmann::json::parse(R"({"id":"n1CNTRL","DNSNAME":"box.tail.ts.net.","os":"linux","UserId":42,
    "tailscaleips":["100.64.0.7","fd7a::7"],"Online":true,"DirectIP":"1.2.3.4","Extra":{"x":1},"PathIP":"9.9.9.9"})");
  auto n = decodeNode(j);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->ID, "n1CNTRL");
  EXPECT_EQ(n->DNSName, "box.tail.ts.net.");
  EXPECT_EQ(n->OS, "linux");
  EXPECT_EQ(n->UserID, 42);
  EXPECT_EQ(n->TailscaleIPs, (std::vector<std::string>{"100.64.0.7", "fd7a::7"}));
  EXPECT_TRUE(n->Online);
  // Program-filled fields are never taken from JSON.
  EXPECT_EQ(n->DirectIP, "");
  EXPECT_EQ(n->PathIP, "");

  // Numbers, strings and booleans are not converted into one another, so Online as 1 fails just
  // like an ID given as 5.
  for (const char* bad :
       {R"({"ID":5})", R"({"UserID":"7"})", R"({"TailscaleIPs":[1]})", R"({"Online":1})", "[]"})
    EXPECT_FALSE(decodeNode(nlohmann::json::parse(bad)).ok()) << bad;
  EXPECT_TRUE(decodeNode(nlohmann::json::parse(R"({"ID":null,"TailscaleIPs":null})")).ok());
}

TEST(node, overlayAddress) {
  struct row {
    std::vector<std::string> ips;
    std::string want;
  };
  const row rows[] = {
      {{"100.64.0.1"}, "100.64.0.1"},
      {{"100.127.255.255"}, "100.127.255.255"},
      {{"100.63.255.255", "100.128.0.1", "10.0.0.1"}, ""},
      {{"fd7a:115c:a1e0::1", "100.101.102.103"}, "100.101.102.103"},
      {{"::ffff:100.100.1.1"}, "::ffff:100.100.1.1"},
      {{"::100.100.1.1", "100.64.0.1/32", " 100.64.0.1", "garbage", ""}, ""},
      {{}, ""},
  };
  for (const auto& r : rows) {
    node n;
    n.TailscaleIPs = r.ips;
    EXPECT_EQ(ip(n), r.want) << ::testing::PrintToString(r.ips);
  }
}

TEST(node, label) {
  struct row {
    std::string dns, direct;
    std::vector<std::string> ips;
    std::string want;
  };
  // A direct address keeps the whole DNS name and is appended to it; otherwise the name is trimmed
  // and cut at its first dot, and an empty result moves on to the overlay address.
  const row rows[] = {
      {"mac-mini", "192.168.1.5", {}, "mac-mini (192.168.1.5)"},
      {"box.tailnet-1234.ts.net.", "", {"100.90.1.2"}, "box"},
      {"  box.tailnet.ts.net \n", "", {}, "box"},
      {"", "", {"fd7a::1", "100.90.1.2"}, "100.90.1.2"},
      {".tailnet", "", {"100.90.1.2"}, "100.90.1.2"},
      {"\u3000", "", {}, "未命名设备"},
  };
  for (const auto& r : rows) {
    node n;
    n.DNSName = r.dns;
    n.DirectIP = r.direct;
    n.TailscaleIPs = r.ips;
    EXPECT_EQ(label(n), r.want) << r.dns;
  }
}

TEST(node, trimSpace) {
  EXPECT_EQ(trimSpace(" \t\u3000a b\u00a0\r\n"), "a b");
  EXPECT_EQ(trimSpace("中文"), "中文");
  EXPECT_EQ(trimSpace("\u2003"), "");
  EXPECT_EQ(trimSpace("x\xff "), "x\xff");  // invalid bytes are kept, not read past
}

}  // namespace
}  // namespace ferrow
