/*
 * Checks parseHotKey against a table of inputs and expected results, with nullopt standing for a
 * refusal. The accepted rows cover aliases, letter case and a bare key; the refused ones cover
 * repeats, a missing key, out-of-range function keys and unknown names.
 */
#include "platform/hotkey.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(parseHotKey, readsTheAppsCombinations) {
  struct testCase {
    const char* keys;
    std::optional<hotKeyCombo> combo;
  };
  const testCase cases[] = {
      {"Ctrl+V", hotKeyCombo{modCtrl, "v"}},
      {"Ctrl+Alt+C", hotKeyCombo{modCtrl | modAlt, "c"}},
      {"control+shift+super+F12", hotKeyCombo{modCtrl | modShift | modSuper, "f12"}},
      {"Meta+space", hotKeyCombo{modSuper, "space"}},
      {"Alt+7", hotKeyCombo{modAlt, "7"}},
      {"V", hotKeyCombo{0, "v"}},
      {"Ctrl+Ctrl+V", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+F13", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"Hyper+V", std::nullopt},
      {"Ctrl+VV", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHotKey(c.keys), c.combo) << c.keys;
}

}  // namespace
}  // namespace ferrow
