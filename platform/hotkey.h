#pragma once
// Hot-key combinations as the app writes them: "Ctrl+Alt+C".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

inline constexpr uint8_t modCtrl = 1;
inline constexpr uint8_t modAlt = 2;
inline constexpr uint8_t modShift = 4;
inline constexpr uint8_t modSuper = 8;

struct hotKeyCombo {
  uint8_t modifiers = 0;
  // "a".."z", "0".."9", "f1".."f12" or "space".
  std::string key;

  bool operator==(const hotKeyCombo&) const = default;
};

// Modifiers (Ctrl or Control, Alt, Shift, Super or Meta; any letter case, each at most once)
// joined by "+", then exactly one key. None for anything else.
std::optional<hotKeyCombo> parseHotKey(std::string_view keys);

}  // namespace ferrow
