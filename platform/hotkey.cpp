/*
 * Turns a typed combination into modifier bits plus one key name. The text is split at each "+"
 * and lower-cased; all parts but the last must be modifiers, and validKey decides on the last.
 */
#include "platform/hotkey.h"
#include "base/utf8.h"

#include <cctype>
#include <vector>

namespace ferrow {
namespace {

bool validKey(const std::string& k) {
  if (k.size() == 1) return std::isalnum(static_cast<unsigned char>(k[0])) != 0;
  if (k == "space") return true;
  if (k.size() < 2 || k.size() > 3 || k[0] != 'f') return false;
  int n = 0;
  for (size_t i = 1; i < k.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(k[i]))) return false;
    n = n * 10 + (k[i] - '0');
  }
  // The leading-zero test refuses "f01", which would otherwise count as 1 and give F1 a second
  // spelling.
  return k[1] != '0' && n >= 1 && n <= 12;
}

}  // namespace

std::optional<hotKeyCombo> parseHotKey(std::string_view keys) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t plus = keys.find('+', start);
    parts.push_back(asciiLower(keys.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  hotKeyCombo combo;
  // The last part is left for the key, so "Ctrl+" yields "ctrl" and "", and the empty key is
  // refused.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& p = parts[i];
    uint8_t m = p == "ctrl" || p == "control" ? modCtrl
                : p == "alt"                  ? modAlt
                : p == "shift"                ? modShift
                : p == "super" || p == "meta" ? modSuper
                                              : 0;
    // Aliases share a bit, so "Ctrl+Control+V" fails as a repeat.
    if (m == 0 || (combo.modifiers & m)) return std::nullopt;
    combo.modifiers |= m;
  }
  combo.key = parts.back();
  if (!validKey(combo.key)) return std::nullopt;
  return combo;
}

}  // namespace ferrow
