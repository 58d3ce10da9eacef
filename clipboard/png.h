#pragma once
// The PNG header: the signature and the IHDR chunk, which is all a received image needs to show
// before it may reach the clipboard.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrow {

struct pngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A received image is written to the clipboard only up to this many pixels (width × height).
inline constexpr uint64_t pngPixelMax = 50'000'000;

// The dimensions of a PNG whose signature and IHDR chunk (length, type, fields, CRC) are valid;
// none for anything else.
std::optional<pngSize> pngHeader(std::string_view bytes);

}  // namespace ferrow
