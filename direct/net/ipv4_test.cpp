/*
 * Checks validIP against a table of accepted and rejected texts, and takes one address through
 * parsing, formatting and conversion to a number.
 */
#include "direct/net/ipv4.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(ipv4, validIP) {
  struct row {
    const char* text;
    bool valid;
  };
  // Several rows sit at the edges of the first octet's ranges: 126 passes and 127 fails, 223
  // passes and 224 fails. The later rows are spellings that a lenient parser might accept, such as
  // leading zeros, surrounding spaces, a sign or hexadecimal.
  const row rows[] = {
      {"192.168.1.20", true},     {"10.0.0.1", true},        {"1.0.0.0", true},
      {"169.254.3.4", true},      {"100.64.0.7", true},      {"8.8.8.8", true},
      {"223.255.255.255", true},  {"224.0.0.0", false},      {"239.255.81.77", false},
      {"255.255.255.255", false}, {"0.0.0.0", false},        {"0.1.2.3", false},
      {"127.0.0.1", false},       {"127.255.0.9", false},    {"126.0.0.1", true},
      {"192.168.1.020", false},   {"01.2.3.4", false},       {"1.2.3.00", false},
      {"256.1.1.1", false},       {"1.2.3", false},          {"1.2.3.4.5", false},
      {" 1.2.3.4", false},        {"1.2.3.4 ", false},       {"1.2.3.4\n", false},
      {"1..2.3", false},          {"1.2.3.", false},         {"", false},
      {"fe80::1", false},         {"::ffff:1.2.3.4", false}, {"1234.1.1.1", false},
      {"+1.2.3.4", false},        {"0x1.2.3.4", false},
  };
  for (const auto& r : rows) EXPECT_EQ(validIP(r.text), r.valid) << r.text;
}

TEST(ipv4, parseAndFormatRoundTrip) {
  auto a = parseIPv4("192.0.2.255");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (ipv4{192, 0, 2, 255}));
  EXPECT_EQ(formatIPv4(*a), "192.0.2.255");
  // 192 is C0 and 255 is FF, with the first octet in the highest byte.
  EXPECT_EQ(ipv4Value(*a), 0xC00002FFu);
  EXPECT_TRUE(loopbackIP("127.0.0.1"));
  EXPECT_FALSE(loopbackIP("128.0.0.1"));
}

}  // namespace
}  // namespace ferrow
