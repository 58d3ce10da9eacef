#pragma once
// The payload of a parcel entry (kindParcelEntry): the size (8 bytes, -1 for a folder), then the entry's
// path relative to the parcel, "\" as separator. The path is checked for safety by the receiver
// (safeName); here only its length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

inline constexpr int32_t parcelEntryMin = 9;
inline constexpr int32_t parcelEntryMax = 2'056;
inline constexpr std::size_t parcelRelMax = 2'048;

struct parcelEntry {
  int64_t size = -1;
  std::string rel;
};

std::string encodeEntry(const parcelEntry& e);
// The entry, or nothing unless the payload is 9 to 2,056 bytes and the size at least -1.
std::optional<parcelEntry> decodeEntry(std::string_view payload);

}  // namespace ferrow
