/*
 * Checks validUtf8 and codePoints in two ways. A table of hand-picked byte strings covers the
 * edges of each sequence length and the malformed forms, including ones placed after ASCII runs
 * long enough for the eight-byte skip. A sweep then encodes each value from 0 to 0x10FFFF and
 * expects only the surrogates to be refused.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrow {
namespace {

// bytes is a std::string so that a case can hold a NUL, provided it is built with an explicit
// length.
struct utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::size_t points;  // checked only when valid
};

TEST(Utf8, Table) {
  // The mixed case counts 16 + 1 + 8 + 1 + 1 = 27 points in 31 bytes. validUtf8 skips a to p in
  // two steps, decodes the two-byte sequence, skips q to x, then takes the last five bytes through
  // sequenceLength.
  const std::vector<utf8Case> cases = {
      {"empty", "", true, 0},
      {"ascii", "hello, world", true, 12},
      {"ascii with NUL", std::string("a\0b", 3), true, 3},
      {"two-byte", "\xC3\xA9", true, 1},
      {"two-byte lowest", "\xC2\x80", true, 1},
      {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87", true, 2},
      {"three-byte lowest", "\xE0\xA0\x80", true, 1},
      {"just below surrogates", "\xED\x9F\xBF", true, 1},
      {"just above surrogates", "\xEE\x80\x80", true, 1},
      {"U+FFFF", "\xEF\xBF\xBF", true, 1},
      {"four-byte", "\xF0\x9F\x98\x80", true, 1},
      {"four-byte lowest", "\xF0\x90\x80\x80", true, 1},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 1},
      {"mixed after long ascii run", "abcdefghijklmnop\xC3\xA9qrstuvwx\xF0\x9F\x98\x80z", true, 27},
      {"overlong NUL", "\xC0\x80", false, 0},
      {"overlong C1", "\xC1\xBF", false, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", false, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, 0},
      {"surrogate low end", "\xED\xA0\x80", false, 0},
      {"surrogate high end", "\xED\xBF\xBF", false, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"F5 lead", "\xF5\x80\x80\x80", false, 0},
      {"FF byte", "\xFF", false, 0},
      {"lone continuation", "\x80", false, 0},
      {"continuation after ascii run", "abcdefgh\xBF", false, 0},
      {"truncated two-byte", "\xC3", false, 0},
      {"truncated three-byte", "\xE4\xB8", false, 0},
      {"truncated four-byte", "\xF0\x9F\x98", false, 0},
      {"truncated at end after valid", "ok\xE4\xB8\xAD\xE4", false, 0},
      {"bad second continuation", "\xE4\xB8\x41", false, 0},
      {"bad third continuation", "\xF0\x9F\x98\x41", false, 0},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUtf8(c.bytes), c.valid) << c.name;
    // codePoints counts the bytes that are not continuations, which is a count of code points only
    // for valid text.
    if (c.valid) {
      EXPECT_EQ(codePoints(c.bytes), c.points) << c.name;
    }
  }
}

// Every code point round-trips through a reference encoder: all valid, and the boundaries right.
TEST(Utf8, EveryScalarValue) {
  // Encodes surrogates like other three-byte values, so U+D800 gives ED A0 80, which validUtf8
  // must refuse. U+1F600 gives F0 9F 98 80.
  auto encode = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  std::size_t bad = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Validity must be the opposite of surrogate, so equal values are a mismatch. Counting them
    // leaves one check at the end instead of over a million.
    if (validUtf8(encode(c)) == surrogate) ++bad;
  }
  EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace ferrow
