/*
 * Tests the texts shown for candidates and the grouping that hides connected computers and merges
 * the rest. The grouping tests use two kinds of candidates, made by heard for beacons and member
 * for VPN-tool entries, and split the work: one passes no paths, the other no live sessions.
 */
#include "direct/net/candidate.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "core/locale.h"

namespace ferrow {
namespace {

TEST(candidate, nickname) {
  struct row {
    std::string token;
    const char* nick;
  };
  // Besides short and invalid tokens, the rows separate the two remainders: "1C8" is 456, 456 %
  // 256 is 200, and 200 % 100 prints as 00.
  const row rows[] = {
      {"A3F" + std::string(61, '0'), "Orca 63"},
      {"000", "Panda 00"},
      {"FFF", "Dove 55"},   // 4095: word 15, 255 % 100
      {"1C8", "Otter 00"},  // 456: word 1, 200 % 100
      {"0FF", "Panda 55"},
      {"864", "Lynx 00"},  // 2148: word 8, 100 % 100
      {"a3f", "Orca 63"},
      {"A3", "Panda 00"},  // fewer than three digits
      {"A3G", "Panda 00"},
      {"", "Panda 00"},
  };
  for (const auto& r : rows) EXPECT_EQ(nickname(r.token), r.nick) << r.token;
}

TEST(candidate, nameAndDetail) {
  // The expected texts are the ones written in the code, which tr gives for language 0.
  setLanguage(0);
  struct row {
    candidate c;
    const char* name;
    const char* detail;
  };
  const std::string token = "B12" + std::string(61, 'F');
  // A label replaces the provider in the name but not in the detail. An unknown provider leaves
  // the name empty and the detail ending in its separator.
  const row rows[] = {
      {{"192.168.1.9", token, "", "", {}}, "Finch 18", "192.168.1.9"},
      {{"100.80.1.2", "", "netbird", "laptop", {}}, "laptop", "100.80.1.2   \u00B7   NetBird"},
      {{"100.80.1.2", "", "netbird", "", {}}, "NetBird", "100.80.1.2   \u00B7   NetBird"},
      {{"10.0.0.2", "", "oray", "", {}}, "贝锐蒲公英 · Oray", "10.0.0.2   \u00B7   贝锐蒲公英 · Oray"},
      {{"10.0.0.3", "", "lan", "", {}}, "局域网", "10.0.0.3   \u00B7   局域网"},
      {{"10.0.0.4", "", "tunnel", "wg peer", {}}, "wg peer", "10.0.0.4   \u00B7   虚拟网卡"},
      {{"10.0.0.5", "", "nosuchtool", "", {}}, "", "10.0.0.5   \u00B7   "},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(name(r.c), r.name) << r.c.provider;
    EXPECT_EQ(detail(r.c), r.detail) << r.c.provider;
  }
}

// Fixes the format, since both sides must compute the same tag from the same token and address.
TEST(candidate, addressTag) {
  EXPECT_EQ(addressTag("T", "10.0.0.1"), digest("T|10.0.0.1").substr(0, 24));
}

candidatePtr heard(const char* ip, const std::string& token) {
  return std::make_shared<candidate>(candidate{ip, token, "", "", {}});
}
candidatePtr member(const char* ip, const char* provider) {
  return std::make_shared<candidate>(candidate{ip, "", provider, "", {}});
}

TEST(candidate, groupCandidatesHidesLiveComputers) {
  const std::string live1 = digest("live1"), live2 = digest("live2"), tagged = digest("tagged"),
                    other = digest("other");
  // Three sessions, each recognised by a different means: its token, its address tags, or its
  // plain addresses. The stray spaces in the tag and address lists must not matter.
  node byBeacon;
  byBeacon.Beacon = live1;
  node byTag;
  byTag.Beacon = live2;
  byTag.AddressTags = addressTag(live2, "192.168.1.30") + " " + addressTag(live2, "10.0.0.30") + " ";
  node byAddress;
  byAddress.VerifiedIPs = "192.168.1.40  10.0.0.40";
  byAddress.DirectIP = "192.168.1.41";
  byAddress.PathIP = "192.168.1.42";
  byAddress.TailscaleIPs = {"100.101.102.103"};

  const std::vector<candidatePtr> cands = {
      heard("10.0.0.5", live1),        // token of a live session
      heard("192.168.1.9", live1),     // the same computer elsewhere
      heard("192.168.1.30", tagged),   // address tagged by a live session: its token is known
      heard("10.9.9.30", tagged),      // so the same token elsewhere is hidden too
      heard("192.168.1.40", other),    // verified address
      member("10.0.0.40", "netbird"),  // verified address, no token
      member("192.168.1.41", "netbird"),
      member("192.168.1.42", "netbird"),
      member("100.101.102.103", "netbird"),
      member("10.0.0.30", "netbird"),  // a tag of live2 covers its address
      heard("192.168.1.50", digest("free")),
  };
  // Without paths no address is on the LAN, so only the hiding is tested.
  auto got = groupCandidates(cands, {}, std::vector<node>{byBeacon, byTag, byAddress});
  std::vector<std::string> ips;
  for (const auto& c : got) ips.push_back(c->ip);
  EXPECT_EQ(ips, (std::vector<std::string>{"192.168.1.50"}));
}

TEST(candidate, groupCandidatesKeepsOnePerComputerPreferringTheLAN) {
  // Only 192.168.1.x counts as LAN here; the netbird path has a key and is therefore not ordinary.
  const std::vector<localPath> paths = {{"192.168.1.2", "wlp2s0", "", 24},
                                        {"100.80.0.2", "wt0", "netbird", 16}};
  const std::string a = digest("a"), b = digest("b");
  const std::vector<candidatePtr> cands = {
      heard("100.80.0.7", a),  // VPN address first ...
      heard("10.1.1.1", b),
      heard("192.168.1.7", a),  // ... the LAN one takes its place
      heard("192.168.1.8", a),  // a second LAN address does not replace the first
      member("100.80.0.9", "netbird"),
      member("100.80.0.9", "netbird"),  // same address, no token: one entry
      heard("192.168.1.20", b),         // LAN replaces 10.1.1.1
  };
  auto got = groupCandidates(cands, paths, {});
  ASSERT_EQ(got.size(), 3u);
  // Shared pointers compare by identity, so this also proves that the candidates themselves are
  // returned, not copies. Each entry keeps the place where its computer was first heard, even when
  // a later address replaced it.
  EXPECT_EQ(got[0], cands[2]);
  EXPECT_EQ(got[1], cands[6]);
  EXPECT_EQ(got[2], cands[4]);
}

}  // namespace
}  // namespace ferrow
