/*
 * Builds small PNG headers in memory and checks which of them pngHeader accepts. png() writes a
 * consistent header around whatever fields it is given, flipped() damages one bit, and each
 * headerCase pairs the bytes with the expected verdict and size. No image data follows the header,
 * as pngHeader does not need it.
 */
#include "clipboard/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ferrow {
namespace {

// Works bit by bit without a table, so a mistake in the table of the tested code would show up
// here.
uint32_t crc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The CRC is computed over the given fields, so a header with a bad field is refused for that
// field and not for its checksum.
std::string png(uint32_t w, uint32_t h, uint8_t depth = 8, uint8_t colour = 6, uint8_t interlace = 0) {
  std::string chunk = "IHDR";
  be32(chunk, w);
  be32(chunk, h);
  chunk += static_cast<char>(depth);
  chunk += static_cast<char>(colour);
  chunk += std::string(2, '\0');
  chunk += static_cast<char>(interlace);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  be32(out, 13);
  out += chunk;
  be32(out, crc(chunk));
  return out;
}

struct headerCase {
  const char* name;
  std::string bytes;
  bool ok;
  uint32_t w, h;
};

class pngHeaderTest : public testing::TestWithParam<headerCase> {};

TEST_P(pngHeaderTest, decides) {
  const auto& c = GetParam();
  auto got = pngHeader(c.bytes);
  ASSERT_EQ(got.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(got->width, c.w);
    EXPECT_EQ(got->height, c.h);
  }
}

std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// A header is 33 bytes, so the cut at 32 loses the last CRC byte. Offset 1 lies in the signature
// and offset 30 in the CRC, which spans 29 to 32. The JPEG case is 44 bytes long, so the signature
// and not the size refuses it.
INSTANTIATE_TEST_SUITE_P(
    cases, pngHeaderTest,
    testing::Values(headerCase{"rgba", png(640, 480), true, 640, 480},
                    headerCase{"palette_interlaced", png(1, 1, 4, 3, 1), true, 1, 1},
                    headerCase{"largest_dimension", png(0x7FFFFFFF, 1), true, 0x7FFFFFFF, 1},
                    headerCase{"empty", "", false, 0, 0},
                    headerCase{"signature_only", std::string("\x89PNG\r\n\x1a\n", 8), false, 0, 0},
                    headerCase{"truncated_crc", png(2, 2).substr(0, 32), false, 0, 0},
                    headerCase{"bad_signature", flipped(png(2, 2), 1), false, 0, 0},
                    headerCase{"bad_crc", flipped(png(2, 2), 30), false, 0, 0},
                    headerCase{"zero_width", png(0, 5), false, 0, 0},
                    headerCase{"width_over_format_limit", png(0x80000000u, 1), false, 0, 0},
                    headerCase{"depth_not_allowed", png(2, 2, 4, 6), false, 0, 0},
                    headerCase{"unknown_colour", png(2, 2, 8, 5), false, 0, 0},
                    headerCase{"bad_interlace", png(2, 2, 8, 6, 2), false, 0, 0},
                    headerCase{"jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'j'), false, 0,
                               0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ferrow
