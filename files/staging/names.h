#pragma once
// Names as they arrive from another computer.
#include <string>
#include <string_view>

namespace ferrow {

// A received name's longest form, in bytes.
inline constexpr int receivedNameMax = 2'048;

// Turns a received "\"-separated name into a relative path with "/" separators, or aborts with
// invalidData(): the name must be valid UTF-8 without "/", ":" or NUL, and every part
// non-empty and neither "." nor "..".
std::string safeName(std::string_view name);

}  // namespace ferrow
