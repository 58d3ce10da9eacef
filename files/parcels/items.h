#pragma once
// The items a parcel sends: the chosen paths walked into a flat list, in the order and under the
// rules of the file index (top-level items in the chosen order, each folder before its contents,
// names in byte order, no links, at most 50,000 entries, names a Windows peer can store).
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow {

inline constexpr std::size_t parcelItemsMax = 50'000;

struct parcelItem {
  std::string src;  // absolute local path as walked
  std::string rel;  // relative to the top-level item's parent, "\" as separator
  int64_t n = -1;   // file size; -1 for a folder
};

struct parcelItems {
  std::vector<parcelItem> entries;
  int64_t total = 0;
};

result<parcelItems> listItems(const std::vector<std::string>& paths);

}  // namespace ferrow
