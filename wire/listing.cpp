/*
 * Builds a listing reply in one buffer and sends it with one call, falling back to a zero-count
 * reply when a limit is broken.
 */
#include "wire/listing.h"

#include <string>

#include "wire/frame.h"

namespace ferrow {

void writeListing(conn& w, int64_t id, const std::vector<listingRecord>& records) {
  std::size_t names = 0;
  for (const auto& r : records) {
    if (r.name.size() > listingNameMax) return writeEmptyListing(w, id);
    names += r.name.size();
  }
  if (names > listingNamesMax) return writeEmptyListing(w, id);
  std::string reply = headerBytes(kindListingReply, id);
  // Each record adds 12 bytes besides its name, 4 for the length and 8 for the size: names of 3
  // and 5 bytes give 4 + 8 + 24 = 36.
  reply.reserve(reply.size() + 4 + names + records.size() * 12);
  appendLE(reply, static_cast<int32_t>(records.size()));
  for (const auto& r : records) {
    appendLE(reply, static_cast<int32_t>(r.name.size()));
    reply += r.name;
    appendLE(reply, r.size);
  }
  send(w, reply);
}

void writeEmptyListing(conn& w, int64_t id) {
  std::string reply = headerBytes(kindListingReply, id);
  appendLE(reply, int32_t{0});
  send(w, reply);
}

}  // namespace ferrow
