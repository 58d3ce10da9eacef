#pragma once
// Splitting the space-separated texts of the trust store and of node fields.
#include <string_view>
#include <vector>

namespace ferrow {

// The parts of s between runs of ASCII white space.
inline std::vector<std::string_view> fields(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace ferrow
