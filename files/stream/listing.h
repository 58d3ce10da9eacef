#pragma once
// The listing reply for the offer a listing request names.
#include <cstdint>

#include "base/conn.h"
#include "wire/frame.h"

namespace ferrow {

// Lists offer's entries (names and sizes, no contents) when id is its id, it is a file clip and it
// indexes within the listing limits; count 0 otherwise.
void writeOfferListing(conn& w, int64_t id, const clip& offer);

}  // namespace ferrow
