/*
 * Runs safeName over a table of received names and expects either the converted path or an
 * abortError.
 */
#include "files/staging/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow {
namespace {

TEST(safeName, ReceivedNames) {
  struct row {
    // A std::string, not a C string, so that the row with a NUL inside keeps all 5 of its bytes.
    std::string name;
    std::string want;  // empty: refused
  };
  const std::vector<row> rows{
      {"report.pdf", "report.pdf"},
      {"Photos\\2024\\a.jpg", "Photos/2024/a.jpg"},
      {"..dots\\...", "..dots/..."},
      {"中文\\文件.txt", "中文/文件.txt"},
      {" spaced ", " spaced "},
      {"", ""},
      {"a/b", ""},
      {"/abs", ""},
      {"c:evil", ""},
      {std::string("nul\0x", 5), ""},
      {"a\\\\b", ""},
      {"\\a", ""},
      {"a\\", ""},
      {".", ""},
      {"..", ""},
      {"a\\..\\b", ""},
      {"a\\.\\b", ""},
      {"\xff\xfe", ""},
      {"\xc0\xaf", ""},  // an overlong "/"
  };
  for (const auto& r : rows) {
    // An empty want is free to mean refusal because safeName has no empty result: an empty name
    // aborts.
    if (r.want.empty()) {
      EXPECT_THROW(safeName(r.name), abortError) << r.name;
    } else {
      std::string got;
      EXPECT_NO_THROW(got = safeName(r.name)) << r.name;
      EXPECT_EQ(got, r.want);
    }
  }
}

}  // namespace
}  // namespace ferrow
