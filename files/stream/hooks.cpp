/*
 * Ties the file stream's functions to one instance's staging records and status board.
 */
#include "files/stream/hooks.h"

#include "files/stream/listing.h"
#include "files/stream/receive.h"
#include "files/stream/send.h"

namespace ferrow {

fileHooks streamHooks(const partialRecords& partials, statusBoard& status) {
  fileHooks h;
  h.writeFiles = writeFiles;
  // partials and status are captured by reference, so both must outlive the returned hooks and
  // every copy of them.
  h.receiveFiles = [&partials, &status](conn& r, const std::string& dest, const noteFn& note,
                                        const progressFn& progress) {
    receiveCalls calls{note, progress,
                       [&status](const std::vector<std::string>& names) { status.recentFiles(names); }};
    receiveFiles(r, dest, partials, calls);
  };
  h.writeListing = writeOfferListing;
  return h;
}

}  // namespace ferrow
