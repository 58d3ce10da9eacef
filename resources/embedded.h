#pragma once
#include <cstddef>
#include <string_view>

namespace ferrow {

// A data file compiled into the program.
struct embeddedFile {
  const char* name;
  const char* data;
  std::size_t size;
  std::string_view text() const { return {data, size}; }
};

// Translation tables, one JSON object per file: source text → 8 translations.
extern const embeddedFile translationFiles[];
extern const int translationFiles_count;

// The network-tool table (a JSON array).
extern const embeddedFile toolFiles[];
extern const int toolFiles_count;

}  // namespace ferrow
