#pragma once
// Standard base64 (RFC 4648, with padding), strict in what it reads.
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

std::string base64Encode(std::string_view bytes);

// The bytes, or nullopt for anything that is not canonical standard base64: characters outside
// the alphabet (whitespace included), a length that is not a multiple of four, misplaced or
// missing padding, or padding bits that are not zero.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ferrow
