#pragma once
// The listing reply (kindListingReply): the names and sizes of the offered files, answered for peers
// that ask although this app never asks itself.
#include <cstdint>
#include <string>
#include <vector>

#include "base/conn.h"

namespace ferrow {

// Limits of a listing: longer names, or more name bytes in all, are answered with count 0.
inline constexpr std::size_t listingNameMax = 2'048;
inline constexpr std::size_t listingNamesMax = 16'777'216;

struct listingRecord {
  std::string name;  // "\"-separated
  int64_t size = 0;  // -1 for a folder
};

// The reply with every record, or with count 0 when a name breaks a limit.
void writeListing(conn& w, int64_t id, const std::vector<listingRecord>& records);
// The listing reply with count 0: what a listing request gets when nothing may be listed.
void writeEmptyListing(conn& w, int64_t id);

}  // namespace ferrow
