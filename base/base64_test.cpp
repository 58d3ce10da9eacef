/*
 * Pins the codec in both directions with a table of byte and text pairs, then checks that decoding
 * refuses a list of malformed or non-canonical texts.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ferrow {
namespace {

TEST(Base64, Rfc4648VectorsBothWays) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  // Zh== has a nonzero leftover bit: h is 33 (100001) where g is 32 (100000), so Zg== is the one
  // spelling of "f".
  for (const char* text : {"Zg", "Zg=", "Zm9", "Zg==Zg==", "Z===", "====", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                           "Zm-v", "Zm_v", "Z=9v", "Zm=v"})
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace ferrow
