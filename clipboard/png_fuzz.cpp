// Any bytes as a received image: the header check decides on the signature and the IHDR chunk
// alone, and what it accepts has dimensions the format allows and a chunk checksum that zlib's
// own CRC-32 confirms.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // signature, chunk length, "IHDR", 13 data bytes, CRC
  constexpr std::size_t header = 8 + 4 + 4 + 13 + 4;
  auto got = pngHeader(bytes);
  // Whatever follows the header (the image data a peer sent) never changes the decision.
  auto head = pngHeader(bytes.substr(0, header));
  if (got.has_value() != head.has_value() ||
      (got && (got->width != head->width || got->height != head->height)))
    __builtin_trap();
  if (!got) return 0;
  if (size < header || got->width == 0 || got->height == 0 || got->width > 0x7FFFFFFFu ||
      got->height > 0x7FFFFFFFu)
    __builtin_trap();
  auto be32 = [&](std::size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  if (be32(16) != got->width || be32(20) != got->height) __builtin_trap();
  if (crc32(crc32(0L, Z_NULL, 0), data + 12, 4 + 13) != be32(29)) __builtin_trap();
  return 0;
}
