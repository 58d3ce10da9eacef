#include "network/members/address.h"

#include <gtest/gtest.h>

namespace ferrow::bridge {
namespace {

TEST(PrivateHost, Ranges) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"10.255.255.255", "10.255.255.255"},
      {"172.16.0.1", "172.16.0.1"},
      {"172.31.255.255", "172.31.255.255"},
      {"172.15.255.255", ""},
      {"172.32.0.1", ""},
      {"192.168.1.20", "192.168.1.20"},
      {"192.169.0.1", ""},
      {"100.64.0.1", "100.64.0.1"},
      {"100.127.255.255", "100.127.255.255"},
      {"100.63.255.255", ""},
      {"100.128.0.1", ""},
      {"8.8.8.8", ""},
      {"127.0.0.1", ""},
      {"169.254.1.1", ""},
      // A prefix counts by its address.
      {"100.92.1.1/16", "100.92.1.1"},
      {"10.0.0.1/0", "10.0.0.1"},
      {"203.0.113.5/32", ""},
      {"10.0.0.1/33", ""},
      {"10.0.0.1/", ""},
      {"10.0.0.1/08", ""},
      {"10.0.0.1/+8", ""},
      {"10.0.0.1/8/8", ""},
      // Only strict dotted IPv4.
      {"", ""},
      {"010.0.0.1", ""},
      {"10.00.0.1", ""},
      {"10.0.0", ""},
      {"10.0.0.1.5", ""},
      {"10.0.0.256", ""},
      {"10..0.1", ""},
      {" 10.0.0.1", ""},
      {"10.0.0.1x", ""},
      {"::ffff:10.0.0.1", ""},
      {"::ffff:10.0.0.1/128", ""},
      {"fd00::1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(privateHost(c.in), c.want) << c.in;
}

TEST(ParsePrefix, Families) {
  struct {
    const char* in;
    bool ok;
    bool v4;
    int bits;
  } cases[] = {
      {"10.8.0.2/32", true, true, 32},
      {"0.0.0.0/0", true, true, 0},
      {"fd42:42:42::2/128", true, false, 128},
      {"::/0", true, false, 0},
      {"::ffff:10.0.0.1/128", true, false, 128},
      {"fd00::/129", false, false, 0},
      {"fe80::1%wg0/64", false, false, 0},
      {"10.8.0.2", false, false, 0},
      {"(none)", false, false, 0},
      {"10.8.0.2/1000", false, false, 0},
      {"10.8.0.2/-1", false, false, 0},
  };
  for (const auto& c : cases) {
    auto p = parsePrefix(c.in);
    ASSERT_EQ(p.has_value(), c.ok) << c.in;
    if (!p) continue;
    EXPECT_EQ(p->v4, c.v4) << c.in;
    EXPECT_EQ(p->bits, c.bits) << c.in;
  }
  EXPECT_EQ(parsePrefix("10.8.0.2/32")->ipv4, 0x0A080002u);
}

}  // namespace
}  // namespace ferrow::bridge
