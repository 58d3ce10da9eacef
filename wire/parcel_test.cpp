/*
 * Checks the parcel wire format through tables of cases, each loop naming the failing case by its
 * what text. Envelope lengths are fed to the reader from memory, and whole envelopes are compared
 * with bytes written out by hand. Offers and entries go through their encoder and then their
 * parser, so one table covers both the round trip and the refusals.
 */
#include "wire/parcel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/memconn.h"
#include "wire/parcel_entry.h"

namespace ferrow {
namespace {

std::string le32(uint32_t v) {
  std::string s;
  appendLE(s, v);
  return s;
}

struct envelopeCase {
  const char* what;
  frameKind kind;
  uint32_t length;
  bool ok;
};

TEST(ParcelEnvelope, LengthRulesOfEachKind) {
  const std::vector<envelopeCase> cases = {
      {"offer of 13 bytes", kindParcelOffer, 13, true},
      {"data at the chunk limit", kindParcelData, 131'072, true},
      {"data above the chunk limit", kindParcelData, 131'073, false},
      {"negative length", kindParcelData, 0xFFFFFFFFu, false},
      {"accept without payload", kindParcelAccept, 0, true},
      {"accept with payload", kindParcelAccept, 1, false},
      {"end with payload", kindParcelEnd, 4, false},
      {"failed with payload", kindParcelFailed, 1, false},
      {"cancelled without payload", kindParcelCancelled, 0, true},
  };
  for (const auto& c : cases) {
    // A refused length gets no payload behind it, so the 0xFFFFFFFF case builds no 4 GiB string.
    std::string payload(c.ok ? c.length : 0, 'x');
    // The stream starts at the length, because readParcelPayload expects kind and id to be read
    // already.
    memoryConn in(le32(c.length) + payload, 977);
    if (c.ok)
      EXPECT_EQ(readParcelPayload(in, c.kind), payload) << c.what;
    else
      EXPECT_THROW(readParcelPayload(in, c.kind), abortError) << c.what;
  }
}

struct envelopeBytesCase {
  const char* what;
  frameKind kind;
  int64_t id;
  std::string payload;
  std::string wire;  // kind, id and length little-endian, then the payload
};

// The expected strings carry explicit sizes because they contain NUL bytes, which would otherwise
// end them early. The head is 1 + 8 + 4 = 13 bytes; a full chunk of 131,072 is 0x00020000, so its
// length bytes are 00 00 02 00.
TEST(ParcelEnvelope, BytesOnTheWire) {
  const std::vector<envelopeBytesCase> cases = {
      {"end", kindParcelEnd, 1, "", std::string("\x13\x01\0\0\0\0\0\0\0\0\0\0\0", 13)},
      {"data", kindParcelData, 0x0102030405060708, "ab",
       std::string("\x11\x08\x07\x06\x05\x04\x03\x02\x01\x02\0\0\0ab", 15)},
      {"a full chunk", kindParcelData, 2, std::string(131'072, 'c'),
       std::string("\x11\x02\0\0\0\0\0\0\0\0\0\x02\0", 13) + std::string(131'072, 'c')},
  };
  for (const auto& c : cases) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 131,085 bytes.
    EXPECT_TRUE(parcelEnvelope(c.kind, c.id, c.payload) == c.wire) << c.what;
    // The head alone, written in front of bytes that are already in place.
    std::string inPlace(parcelHeadSize, 'x');
    writeParcelHead(inPlace.data(), c.kind, c.id, c.payload.size());
    EXPECT_TRUE(inPlace + c.payload == c.wire) << c.what;
  }
}

struct offerCase {
  const char* what;
  int64_t total;
  int32_t count;
  std::string name;
  bool ok;
};

// The name limits follow from the payload size: 12 fixed bytes plus 2,048 make the maximum of
// 2,060, while an empty name leaves 12, one below the minimum.
TEST(ParcelOffer, FieldRules) {
  const std::vector<offerCase> cases = {
      {"plain", 5, 1, "report.pdf", true},
      {"empty files", 0, 3, "a", true},
      {"longest name", 1, 50'000, std::string(2'048, 'n'), true},
      {"name too long", 1, 1, std::string(2'049, 'n'), false},
      {"no name", 1, 1, "", false},
      {"negative total", -1, 1, "a", false},
      {"no items", 1, 0, "a", false},
      {"too many items", 1, 50'001, "a", false},
      {"dot", 1, 1, ".", false},
      {"dot dot", 1, 1, "..", false},
      {"slash", 1, 1, "a/b", false},
      {"backslash", 1, 1, "a\\b", false},
      {"colon", 1, 1, "a:b", false},
      {"line end", 1, 1, "a\nb", false},
      {"carriage return", 1, 1, "a\rb", false},
      {"NUL", 1, 1, std::string("a\0b", 3), false},
      {"bad UTF-8", 1, 1, "\xC3", false},
  };
  for (const auto& c : cases) {
    auto got = parseParcelOffer(encodeParcelOffer({c.total, c.count, c.name}));
    // ASSERT stops the test here, so got is never dereferenced while empty.
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(got->total, c.total);
      EXPECT_EQ(got->count, c.count);
      EXPECT_EQ(got->name, c.name);
    }
  }
}

struct entryCase {
  const char* what;
  std::string payload;
  bool ok;
};

TEST(ParcelEntry, LengthAndSizeRules) {
  // Can build broken payloads too, since encodeEntry accepts any size and path.
  auto entry = [](int64_t size, const std::string& rel) { return encodeEntry({size, rel}); };
  const std::vector<entryCase> cases = {
      {"folder", entry(-1, "Photos"), true},
      {"file inside", entry(7, "Photos\\a.jpg"), true},
      {"longest path", entry(0, std::string(2'048, 'p')), true},
      {"path too long", entry(0, std::string(2'049, 'p')), false},
      {"no path", entry(0, ""), false},
      {"size below -1", entry(-2, "a"), false},
      {"short size", std::string(5, '\0'), false},
  };
  for (const auto& c : cases) {
    auto got = decodeEntry(c.payload);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    // Encoding again compares size and path in one step.
    if (c.ok) EXPECT_EQ(encodeEntry(*got), c.payload) << c.what;
  }
}

}  // namespace
}  // namespace ferrow
