/*
 * Packs a parcel entry into its payload and back; encodeEntry checks nothing, so the limits hold
 * only in decodeEntry.
 */
#include "wire/parcel_entry.h"

#include "wire/frame.h"
#include "wire/little.h"

namespace ferrow {

std::string encodeEntry(const parcelEntry& e) {
  std::string p;
  appendLE(p, e.size);
  return p + e.rel;
}

std::optional<parcelEntry> decodeEntry(std::string_view s) {
  auto size = static_cast<int64_t>(s.size());
  if (size < parcelEntryMin || size > parcelEntryMax) return std::nullopt;
  parcelEntry e;
  // Also drops those 8 bytes from s, leaving the path.
  e.size = takeLE<int64_t>(s);
  if (e.size < -1) return std::nullopt;
  e.rel = s;
  return e;
}

}  // namespace ferrow
