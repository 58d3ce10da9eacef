#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ferrow {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s);
// Number of code points of a valid UTF-8 text.
std::size_t codePoints(std::string_view s);
// The text with A to Z lowered, every other byte as it is.
std::string asciiLower(std::string_view s);

}  // namespace ferrow
