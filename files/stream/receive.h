#pragma once
// The receiving end of a file stream: everything goes into a registered staging folder inside the
// destination, every name, size and digest is checked, and only then is each top-level item moved
// into place under a name that replaces nothing.
#include <functional>
#include <string>
#include <vector>

#include "base/conn.h"
#include "files/staging/staging.h"
#include "session/session.h"

namespace ferrow {

struct receiveCalls {
  noteFn note;
  progressFn progress;  // empty: "接收 %d%%" through note
  // The top-level names as they landed in the destination.
  std::function<void(const std::vector<std::string>& names)> received;
};

// Reads the body of a file stream (kindFileStream) that follows its header, into dest. File
// writes and hashing run on two threads beside this one. Aborts with invalidData() for any value
// out of line and with the file system's error for its failures; either way nothing of the stream
// is left in dest (items already moved into place stay) and the staging folder and its record are
// gone.
void receiveFiles(conn& r, const std::string& dest, const partialRecords& partials,
                  const receiveCalls& calls);

}  // namespace ferrow
