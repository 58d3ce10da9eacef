/*
 * Checks hashes, HMACs and signatures against known vectors, and the other functions by their
 * properties: streaming equals one-shot hashing, one changed bit is noticed, two random draws
 * differ. Digests are compared as text through hex, so those tests lean on hexUpper, which has an
 * exact check of its own at the end. unhex goes the other way and gives the signature vectors
 * their raw bytes.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrow {
namespace {

std::string hex(const sha256Digest& d) {
  return hexUpper(d.data(), d.size());
}

TEST(Crypto, Sha256KnownVectors) {
  struct vec {
    std::string in, want;
  };
  const std::vector<vec> cases = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(sha256(c.in)), c.want) << c.in;
    EXPECT_EQ(digest(c.in), c.want) << c.in;
  }
}

TEST(Crypto, StreamMatchesOneShotAndRestarts) {
  std::string data(100000, '\0');
  // A varying pattern, so that lost or reordered chunks change the hash; equal bytes would hide a
  // reordering.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  sha256Stream s;
  // 777 is no multiple of SHA-256's 64-byte block, so updates straddle block borders. As 100000 =
  // 128 * 777 + 544, the last one is a short 544 bytes.
  for (std::size_t off = 0; off < data.size(); off += 777)
    s.update(data.data() + off, std::min<std::size_t>(777, data.size() - off));
  EXPECT_EQ(s.finish(), sha256(data));
  // The same object again: the plain "abc" digest comes out only if finish left nothing of the
  // first input behind.
  s.update("abc", 3);
  EXPECT_EQ(hex(s.finish()), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Crypto, HmacRfc4231) {
  struct vec {
    std::string key, msg, want;
  };
  const std::vector<vec> cases = {
      // Test case 1
      {std::string(20, '\x0b'), "Hi There",
       "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      // Test case 2
      {"Jefe", "what do ya want for nothing?",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      // Test case 6: a key longer than the block size
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmacSha256(c.key, c.msg)), c.want) << c.msg;

  sha256Digest key{};
  // The overload taking a digest as key must agree with the same 32 bytes passed as a string.
  key.fill(0x0b);
  EXPECT_EQ(hmacSha256(key, "m"), hmacSha256(std::string(32, '\x0b'), "m"));
  // RFC 2104 allows an empty key.
  EXPECT_EQ(hex(hmacSha256("", "")), "B613679A0814D9EC772F95D778C35FC5FF1697C493715653C6C712144292C5AD");
}

std::string unhex(std::string_view h) {
  std::string out;
  // Two characters make one byte, so "72" becomes 0x72; a last unpaired character would be
  // ignored.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// RFC 8032, section 7.1, tests 1 and 2; every change of key, message or signature must fail.
TEST(Crypto, Ed25519Rfc8032) {
  struct vec {
    std::string key, msg, sig;
  };
  const std::vector<vec> cases = {
      {unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
       unhex(
           "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
           "d25bf5f0595bbe24655141438e7a100b")},
      {unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), unhex("72"),
       unhex(
           "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
           "387b2eaeb4302aeeb00d291612bb0c00")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ed25519Verify(c.key, c.msg, c.sig));
    std::string sig = c.sig, key = c.key;
    // Each copy differs from the valid one by a single bit and is tried with the other inputs
    // unchanged, so a refusal can be traced to one input.
    sig[10] = static_cast<char>(sig[10] ^ 1);
    key[3] = static_cast<char>(key[3] ^ 0x80);
    EXPECT_FALSE(ed25519Verify(c.key, c.msg, sig));
    EXPECT_FALSE(ed25519Verify(key, c.msg, c.sig));
    EXPECT_FALSE(ed25519Verify(c.key, c.msg + "x", c.sig));
    // 31 key bytes here and 63 signature bytes below are refused by the length check, before
    // OpenSSL sees them.
    EXPECT_FALSE(ed25519Verify(c.key.substr(1), c.msg, c.sig));
    EXPECT_FALSE(ed25519Verify(c.key, c.msg, c.sig.substr(1)));
  }
}

TEST(Crypto, ConstantTimeEqual) {
  std::string a(32, 'x');
  // Moves one flipped bit through all 32 positions; a comparison that skipped a byte would fail at
  // that index.
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string b = a;
    b[i] ^= 1;
    EXPECT_FALSE(constantTimeEqual(a.data(), b.data(), a.size())) << i;
  }
  EXPECT_TRUE(constantTimeEqual(a.data(), std::string(32, 'x').data(), a.size()));
  EXPECT_TRUE(constantTimeEqual(nullptr, nullptr, 0));
}

TEST(Crypto, HexUpperAndRandom) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexUpper(bytes, sizeof bytes), "000FA5FF");
  EXPECT_EQ(hexUpper(bytes, 0), "");

  unsigned char r1[32] = {}, r2[32] = {};
  secureRandom(r1, sizeof r1);
  secureRandom(r2, sizeof r2);
  // Two 256-bit draws from a working source practically never match. The buffers start zeroed, so
  // the next check catches one that was never filled.
  EXPECT_NE(hexUpper(r1, 32), hexUpper(r2, 32));
  EXPECT_NE(hexUpper(r1, 32), std::string(64, '0'));
}

}  // namespace
}  // namespace ferrow
