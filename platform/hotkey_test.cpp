/*
 * Runs parseHotKey over a table of combinations, comparing both modifiers and key, with nullopt
 * for those it must refuse.
 */
#include "platform/hotkey.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(parseHotKey, readsTheAppsCombinations) {
  struct testCase {
    const char* keys;
    std::optional<hotKeySpec> spec;
  };
  // A bare key is accepted with no modifiers, while "Ctrl+" leaves an empty key and is refused;
  // F0, F01 and F13 probe the limits of f1 to f12.
  const testCase cases[] = {
      {"Ctrl+V", hotKeySpec{modCtrl, "v"}},
      {"Ctrl+Alt+C", hotKeySpec{modCtrl | modAlt, "c"}},
      {"control+shift+super+F12", hotKeySpec{modCtrl | modShift | modSuper, "f12"}},
      {"Meta+space", hotKeySpec{modSuper, "space"}},
      {"Alt+7", hotKeySpec{modAlt, "7"}},
      {"V", hotKeySpec{0, "v"}},
      {"Ctrl+Ctrl+V", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+F13", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"Hyper+V", std::nullopt},
      {"Ctrl+VV", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHotKey(c.keys), c.spec) << c.keys;
}

}  // namespace
}  // namespace ferrow
