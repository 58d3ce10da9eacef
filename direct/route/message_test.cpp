/*
 * Checks the wire format of the route message and the decisions drawn from it. Digests serve as
 * key, token and ticket, and the texts built from them pass through a memory connection, so
 * readRoute has to check the length and the fields together. The address, class and race tests
 * need no connection: they hand made-up paths and class bytes straight to the functions. Where a
 * table of cases feeds a test, the case name becomes part of the test name.
 */
#include "direct/route/message.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/error.h"
#include "base/memconn.h"
#include "direct/net/candidate.h"

namespace ferrow {
namespace {

// Each digest has the form of a key field, 64 upper-case hexadecimal characters. base below is
// built from these, so they have to stand before it: such constants are initialised from top to
// bottom.
const std::string keyA = digest("a"), keyB = digest("b"), keyC = digest("c");

std::string tags(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += addressTag(keyB, "10.0.0." + std::to_string(i + 1));
  return out;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The low byte goes first: 771 is 0x0303 and becomes 03 03, 195 is 0x00C3 and becomes C3 00.
std::string withLength(const std::string& text) {
  std::string out{static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)};
  return out + text;
}

struct wireCase {
  const char* name;
  std::string text;
  bool ok;
};

class routeWire : public ::testing::TestWithParam<wireCase> {};

TEST_P(routeWire, AcceptsOnlyWellFormedMessages) {
  memoryConn c(withLength(GetParam().text));
  if (GetParam().ok) {
    routeMessage m = readRoute(c);
    EXPECT_EQ(m.key, keyA);
    EXPECT_EQ(m.token, keyB);
    EXPECT_EQ(m.ticket, keyC);
  } else {
    EXPECT_THROW(readRoute(c), abortError);
  }
}

// Three times 64 characters and a separator make 195, exactly routeTextMin, so this alone is the
// shortest valid text.
const std::string base = keyA + "|" + keyB + "|" + keyC + "|";

// Apart from the two length cases, the bad texts are of a permitted length, so the field checks
// have to refuse them. ThreeFields and ShortTicket are both 195 long: one lacks the third
// separator, the other makes up for a 63-character ticket with one character in the last field.
INSTANTIATE_TEST_SUITE_P(
    Cases, routeWire,
    ::testing::Values(wireCase{"NoTags", base, true}, wireCase{"OneTag", base + tags(1), true},
                      wireCase{"AllTags", base + tags(24), true},
                      // 194 and 772 bytes: just outside the limits.
                      wireCase{"TooShort", base.substr(1), false},
                      wireCase{"TooLong", base + tags(24) + "A", false},
                      wireCase{"TagOf25", base + tags(1) + "A", false},
                      wireCase{"LowerCaseKey", lower(keyA) + "|" + keyB + "|" + keyC + "|", false},
                      wireCase{"FiveFields", base + tags(1) + "|", false},
                      wireCase{"ThreeFields", keyA + "|" + keyB + "|" + keyC + "A", false},
                      wireCase{"ShortTicket", keyA + "|" + keyB + "|" + keyC.substr(1) + "|" + "A", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(routeWire, BytesRoundTrip) {
  routeMessage m{keyA, keyB, keyC, tags(3)};
  std::string bytes = routeBytes(m);
  // 2 length bytes, 195 and three tags of 24 make 269.
  EXPECT_EQ(bytes.size(), 2 + routeTextMin + 3 * routeTagLength);
  memoryConn c(bytes);
  routeMessage back = readRoute(c);
  EXPECT_EQ(back.tags, m.tags);
  EXPECT_EQ(routeTags(back.tags).size(), 3u);
}

localPath path(std::string ip, std::string adapter, int prefix = 24) {
  return {std::move(ip), adapter, adapterKey(adapter), prefix};
}

TEST(ownAddresses, TagsAtMost24DistinctInPathOrder) {
  std::vector<localPath> paths;
  paths.push_back(path("100.100.0.1", "tailscale0", 32));
  for (int i = 1; i <= 30; ++i)
    paths.push_back(path("10.0." + std::to_string(i) + ".1", "eth" + std::to_string(i)));
  // The repeated address goes in third. If it were not dropped it would take one of the 24 places,
  // and the list would end at 10.0.22.1.
  paths.insert(paths.begin() + 2, path("100.100.0.1", "tailscale1", 32));
  auto own = ownAddresses(paths, "10.0.1.1");
  ASSERT_EQ(own.size(), ownAddressesMax);
  EXPECT_EQ(own.front(), "100.100.0.1");
  EXPECT_EQ(own[1], "10.0.1.1");
  EXPECT_EQ(own.back(), "10.0.23.1");  // the 24th address; those after it go untagged
}

TEST(ownAddresses, LoopbackSessionTagsOnlyItsAddress) {
  std::vector<localPath> paths{path("10.0.1.1", "eth0")};
  EXPECT_EQ(ownAddresses(paths, "127.0.0.2"), std::vector<std::string>{"127.0.0.2"});
}

struct classCase {
  const char* name;
  std::string adapterKey;
  std::vector<std::string> verified;
  routeClass want;
};

class routeClasses : public ::testing::TestWithParam<classCase> {};

TEST_P(routeClasses, FollowTheFirstCandidate) {
  std::vector<localPath> paths{path("100.100.0.1", "tailscale0", 10), path("192.168.7.2", "eth0")};
  EXPECT_EQ(classOf(GetParam().adapterKey, GetParam().verified, paths), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, routeClasses,
    ::testing::Values(classCase{"AlreadyOnLAN", "lan", {"100.100.0.9"}, classOnLAN},
                      classCase{"NoCandidate", "tailscale", {}, classNone},
                      classCase{"FirstOnLAN", "", {"192.168.7.9", "100.100.0.9"}, classLAN},
                      classCase{"FirstRemote", "", {"100.100.0.9", "192.168.7.9"}, classRemote},
                      classCase{"UnknownNetwork", "", {"172.16.0.9"}, classRemote}),
    [](const auto& info) { return std::string(info.param.name); });

struct raceCase {
  const char* name;
  uint8_t own, other;
  bool ownKeySmaller;
  // ownRaces is not looked at when needed is false.
  bool needed, ownRaces;
};

class raceRoles : public ::testing::TestWithParam<raceCase> {};

TEST_P(raceRoles, ExactlyOneSideRaces) {
  const auto& p = GetParam();
  std::string small = keyA < keyB ? keyA : keyB, large = keyA < keyB ? keyB : keyA;
  std::string own = p.ownKeySmaller ? small : large, other = p.ownKeySmaller ? large : small;
  EXPECT_EQ(raceNeeded(p.own, p.other), p.needed);
  EXPECT_EQ(raceNeeded(p.other, p.own), p.needed);
  if (!p.needed) return;
  EXPECT_EQ(racesFirst(p.own, p.other, own, other), p.ownRaces);
  // Seen from the other end, the same pair must give the opposite answer, or both sides would race
  // or both would wait.
  EXPECT_NE(racesFirst(p.other, p.own, other, own), p.ownRaces);
}

INSTANTIATE_TEST_SUITE_P(Cases, raceRoles,
                         ::testing::Values(raceCase{"BothNone", 0, 0, true, false, false},
                                           raceCase{"OwnOnLAN", 3, 2, true, false, false},
                                           raceCase{"OtherOnLAN", 1, 3, true, false, false},
                                           raceCase{"EqualSmallerKeyRaces", 2, 2, true, true, true},
                                           raceCase{"EqualLargerKeyWaits", 2, 2, false, true, false},
                                           raceCase{"LANBeatsRemoteWithLargerKey", 2, 1, false, true, true},
                                           raceCase{"RemoteAgainstNoneRaces", 1, 0, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow
