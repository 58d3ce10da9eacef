// The statement rules, the version rules and the feed address, without a network.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/base64.h"
#include "update/client.h"
#include "update/testing/feed.h"

namespace ferrow {
namespace {

using testing::envelope;
using testing::releaseJson;
using testing::signingKey;

// The client's clock in these tests; expiry times are written relative to it.
constexpr int64_t at = 1'800'000'000;

// A release that the client below accepts; table rows change one field of it.
Release good() {
  return {"Ferrow", "1.4.0", "linux", "stable", "Faster pastes.", std::string(64, 'a'), 1000, at + 600};
}

Client client(const signingKey& key) {
  Client c;
  c.Origin = "https://updates.example.org";
  c.Key = key.publicKey();
  c.Track = "stable";
  c.Platform = "linux";
  c.Current = "1.3.9";
  c.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(at)); };
  return c;
}

// Checks that readStatement accepts or refuses each envelope as listed, and that every refusal has
// the same text, whichever rule failed.
TEST(Statement, Rules) {
  signingKey key, other;
  auto signedBy = [](const signingKey& k, const std::string& payload) {
    return envelope(payload, k.sign(payload));
  };
  // The change is made before signing, so the signature is good and a refusal must come from the
  // rule under test.
  auto with = [&](auto change) {
    Release r = good();
    change(r);
    return signedBy(key, releaseJson(r));
  };
  std::string payload = releaseJson(good());
  std::string flipped = key.sign(payload);
  // One bit in one of the 64 signature bytes differs; the length and the payload stay right.
  flipped[17] = static_cast<char>(flipped[17] ^ 0x04);
  // Written by hand because releaseJson writes fixed key names and every field. Notes is left out
  // and Extra is unknown, yet the statement must pass.
  std::string lowerKeys = R"({"app":"Ferrow","version":"1.4.0","platform":"linux","channel":"stable",)"
                          R"("sha256":")" +
                          std::string(64, 'a') + R"(","size":1000,"expires":)" + std::to_string(at + 600) +
                          R"(,"Extra":[1]})";

  // Limits are inclusive: 268435456 bytes pass and one more fails; an expiry of at or at + 7200
  // passes, at - 1 and at + 7201 fail. The space added in one row leaves the JSON's meaning alone,
  // which shows that the signature covers the exact payload bytes. INT64_MIN is there because
  // subtracting the clock from it would overflow.
  struct {
    const char* name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"valid", signedBy(key, payload), true},
      {"keys in any case, unknown keys ignored, notes absent", signedBy(key, lowerKeys), true},
      {"envelope keys in any case",
       R"({"payload":")" + base64Encode(payload) + R"(","SIGNATURE":")" + base64Encode(key.sign(payload)) +
           "\"}",
       true},
      {"signature off by one bit", envelope(payload, flipped), false},
      {"signed by another key", signedBy(other, payload), false},
      {"signature over other bytes", envelope(payload + " ", key.sign(payload)), false},
      {"signature not base64", R"({"Payload":")" + base64Encode(payload) + R"(","Signature":"***"})", false},
      {"no signature", R"({"Payload":")" + base64Encode(payload) + "\"}", false},
      {"envelope not JSON", "<html>", false},
      {"envelope not an object", "[]", false},
      {"payload not JSON", signedBy(key, "Ferrow 1.4.0"), false},
      {"size as text", signedBy(key, R"({"App":"Ferrow","Size":"1000"})"), false},
      {"other app", with([](Release& r) { r.App = "ferrow"; }), false},
      {"other platform", with([](Release& r) { r.Platform = "windows"; }), false},
      {"other channel", with([](Release& r) { r.Channel = "beta"; }), false},
      {"version with a leading zero", with([](Release& r) { r.Version = "1.04.0"; }), false},
      {"version with a fourth part", with([](Release& r) { r.Version = "1.4.0.1"; }), false},
      {"size 0", with([](Release& r) { r.Size = 0; }), false},
      {"size 256 MiB", with([](Release& r) { r.Size = 268'435'456; }), true},
      {"size above 256 MiB", with([](Release& r) { r.Size = 268'435'457; }), false},
      {"digest in upper case", with([](Release& r) { r.SHA256 = std::string(64, 'A'); }), false},
      {"digest too short", with([](Release& r) { r.SHA256 = std::string(63, 'a'); }), false},
      {"expired a second ago", with([](Release& r) { r.Expires = at - 1; }), false},
      {"expires now", with([](Release& r) { r.Expires = at; }), true},
      {"expires in two hours", with([](Release& r) { r.Expires = at + 7200; }), true},
      {"expires too far ahead", with([](Release& r) { r.Expires = at + 7201; }), false},
      {"expiry far in the past", with([](Release& r) { r.Expires = INT64_MIN; }), false},
  };
  Client c = client(key);
  for (const auto& k : cases) {
    auto r = readStatement(k.body, c);
    EXPECT_EQ(r.ok(), k.accepted) << k.name;
    if (!r) {
      EXPECT_EQ(r.err().text, validationFailed) << k.name;
    }
  }
  auto r = readStatement(signedBy(key, payload), c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Version, "1.4.0");
  EXPECT_EQ(r->Notes, "Faster pastes.");
  EXPECT_EQ(r->Size, 1000);

  // The key itself must be 32 bytes.
  for (std::string k : {base64Encode(std::string(31, 'k')), std::string("not base64"), std::string()}) {
    // 31 bytes, text that does not decode, and no text: the statement is good each time, so the
    // key causes the refusal.
    c.Key = k;
    EXPECT_FALSE(readStatement(signedBy(key, payload), c)) << k;
  }
}

TEST(Statement, VersionsAndNewer) {
  // Each part runs from 0 to 99999 without leading zeros: 0 alone is fine, 01 and 100000 are not.
  for (const char* v : {"0.0.0", "1.2.3", "99999.0.10"}) EXPECT_TRUE(validVersion(v)) << v;
  // Signs, blanks and a trailing dot are refused too, which a lenient number parser would let
  // through.
  for (const char* v : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "100000.0.0", "1..3", "1.2.3 ",
                        "+1.2.3", "1.2.-3", "a.b.c", "1.2.3."})
    EXPECT_FALSE(validVersion(v)) << v;

  // Parts compare as numbers from the left: 1.10.0 beats 1.9.9 because 10 > 9, though as text it
  // sorts first, and 2.0.0 beats 1.99999.99999 on the first part. Equal versions are not newer.
  struct {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.2.4", "1.2.3", true},  {"1.10.0", "1.9.9", true}, {"2.0.0", "1.99999.99999", true},
      {"1.2.3", "1.2.3", false}, {"1.2.2", "1.2.3", false}, {"0.9.99", "1.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Statement, FeedAddress) {
  signingKey key;
  struct {
    std::string origin, track, platform, current;
    std::string want;  // empty: refused
  } cases[] = {
      {"https://u.example.org", "stable", "linux", "1.0.0", "https://u.example.org/updates/stable/linux/"},
      {"https://u.example.org:8443", "beta", "macos", "1.0.0",
       "https://u.example.org:8443/updates/beta/macos/"},
      {"https://[2001:db8::1]:443", "stable", "windows", "1.0.0",
       "https://[2001:db8::1]:443/updates/stable/windows/"},
      {"http://127.0.0.1:8080", "stable", "linux", "1.0.0", "http://127.0.0.1:8080/updates/stable/linux/"},
      {"https://u.example.org/update", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org/", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org?x=1", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org#top", "stable", "linux", "1.0.0", ""},
      {"https://user@u.example.org", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org:", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org:70000", "stable", "linux", "1.0.0", ""},
      {"https://", "stable", "linux", "1.0.0", ""},
      {"http://u.example.org", "stable", "linux", "1.0.0", ""},
      {"http://localhost:8080", "stable", "linux", "1.0.0", ""},
      {"http://127.0.0.2", "stable", "linux", "1.0.0", ""},
      {"ftp://u.example.org", "stable", "linux", "1.0.0", ""},
      {"u.example.org", "stable", "linux", "1.0.0", ""},
      {"https://u.example.org", "nightly", "linux", "1.0.0", ""},
      {"https://u.example.org", "stable", "freebsd", "1.0.0", ""},
      {"https://u.example.org", "stable", "linux", "1.0", ""},
  };
  for (const auto& k : cases) {
    Client c;
    c.Origin = k.origin, c.Key = key.publicKey(), c.Track = k.track, c.Platform = k.platform;
    c.Current = k.current;
    auto e = c.endpoint();
    if (k.want.empty()) {
      ASSERT_FALSE(e) << k.origin;
      EXPECT_EQ(e.err().text, validationFailed) << k.origin;
    } else {
      ASSERT_TRUE(e) << k.origin;
      EXPECT_EQ(*e, k.want);
    }
  }
  // Missing settings are told apart from wrong ones: an empty origin gives feedNotConfigured
  // although k is no usable key, so emptiness is tested first. An unconfigured build can thus get
  // its own message in the flow.
  for (auto [origin, key64] : {std::pair{"", "k"}, std::pair{"https://u.example.org", ""}}) {
    Client c;
    c.Origin = origin, c.Key = key64, c.Track = "stable", c.Platform = "linux", c.Current = "1.0.0";
    auto e = c.endpoint();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.err().text, feedNotConfigured);
    EXPECT_FALSE(isError(e.err(), validationFailed));
  }
  // isError matches although the text goes on after validationFailed, so a caller testing for that
  // kind also catches an incomplete app.
  EXPECT_TRUE(isError(incompleteAppError(), validationFailed));
  EXPECT_EQ(incompleteAppError().text, "update validation failed: incomplete app");
}

}  // namespace
}  // namespace ferrow
