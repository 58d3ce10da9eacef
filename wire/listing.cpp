#include "wire/listing.h"

#include <string>

#include "wire/frame.h"

namespace ferrow {

void writeEmptyListing(conn& w, int64_t id) {
  std::string reply = headerBytes(kindListingReply, id);
  appendLE(reply, int32_t{0});
  send(w, reply);
}

}  // namespace ferrow
