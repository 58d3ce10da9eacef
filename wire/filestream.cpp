/*
 * Writes and reads the fixed parts of a file stream; the reading side checks each number against
 * its limit before returning it.
 */
#include "wire/filestream.h"

#include "wire/frame.h"

namespace ferrow {

void appendStreamHead(std::string& out, int64_t id, const streamHead& head) {
  out += headerBytes(kindFileStream, id);
  appendLE(out, head.total);
  appendLE(out, head.count);
}

void appendEntryHead(std::string& out, std::string_view name, int64_t size) {
  appendLE(out, static_cast<int32_t>(name.size()));
  out += name;
  appendLE(out, size);
}

// The kind byte and id that appendStreamHead writes first must already have been consumed.
streamHead readStreamHead(conn& r) {
  streamHead h;
  h.total = r.readI64();
  h.count = r.readI32();
  if (h.total < 0 || h.count < 1 || h.count > streamEntriesMax) invalidData();
  return h;
}

entryHead readEntryHead(conn& r, int64_t left) {
  int32_t length = r.readI32();
  if (length < 1 || length > streamNameMax) invalidData();
  entryHead e;
  e.name = read(r, static_cast<std::size_t>(length));
  e.size = r.readI64();
  // A folder's -1 passes even when left is 0, so folders may follow the last file byte.
  if (e.size < folderSize || e.size > left) invalidData();
  return e;
}

}  // namespace ferrow
