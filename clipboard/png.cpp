/*
 * Reads the dimensions from the start of a PNG without decoding pixels. pngHeader first makes sure
 * the fixed-size header is there, then checks signature, chunk length and type, CRC and finally
 * the fields. Bytes after the header are not looked at, so a result says nothing about the image
 * data.
 */
#include "clipboard/png.h"

#include <array>

namespace ferrow {
namespace {

constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::size_t ihdrLength = 13;
// signature, chunk length, "IHDR", 13 data bytes, CRC
constexpr std::size_t headerBytes = 8 + 4 + 4 + ihdrLength + 4;

uint32_t be32(std::string_view s, std::size_t at) {
  // Goes through unsigned char because a signed char with its top bit set would spread that bit
  // over the upper bytes.
  auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint32_t crc32(std::string_view s) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Bit depths the format allows for each colour type.
bool validDepth(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

}  // namespace

std::optional<pngSize> pngHeader(std::string_view bytes) {
  // The size test comes first: the fixed offsets read below end at byte 32, the last of the 33
  // header bytes.
  if (bytes.size() < headerBytes || bytes.substr(0, 8) != signature) return std::nullopt;
  if (be32(bytes, 8) != ihdrLength || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  // The CRC covers the type and the data but not the length: bytes 12 to 28, with the stored value
  // at 29.
  if (crc32(bytes.substr(12, 4 + ihdrLength)) != be32(bytes, 12 + 4 + ihdrLength)) return std::nullopt;
  uint32_t w = be32(bytes, 16), h = be32(bytes, 20);
  auto depth = static_cast<unsigned char>(bytes[24]), colour = static_cast<unsigned char>(bytes[25]);
  auto compression = static_cast<unsigned char>(bytes[26]), filter = static_cast<unsigned char>(bytes[27]);
  auto interlace = static_cast<unsigned char>(bytes[28]);
  // The format limits each dimension to 2^31 - 1.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
  if (!validDepth(colour, depth) || compression != 0 || filter != 0 || interlace > 1) return std::nullopt;
  return pngSize{w, h};
}

}  // namespace ferrow
