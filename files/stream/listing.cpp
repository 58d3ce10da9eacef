/*
 * Answers a listing request by indexing the offer's paths anew and sending each entry's relative
 * name and size; whatever cannot be listed gets the empty reply.
 */
#include "files/stream/listing.h"

#include "files/stream/index.h"
#include "wire/listing.h"

namespace ferrow {

void writeOfferListing(conn& w, int64_t id, const clip& offer) {
  if (offer.kind != clipFiles || offer.id != id) return writeEmptyListing(w, id);
  auto idx = index(offer.paths);
  if (!idx) return writeEmptyListing(w, id);
  std::vector<listingRecord> records;
  records.reserve(idx->entries.size());
  for (auto& e : idx->entries) records.push_back({std::move(e.rel), e.n});
  writeListing(w, id, records);
}

}  // namespace ferrow
