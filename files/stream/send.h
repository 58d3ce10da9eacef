#pragma once
// The sending end of a file stream: the offer indexed again, each file checked against its index
// entry just before it goes, its bytes followed by their SHA-256.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/crypto.h"
#include "files/stream/index.h"
#include "session/session.h"

namespace ferrow {

// Indexes paths and writes the stream for request id, or files unavailable (kindFilesUnavailable) with a note
// when the index fails or is empty. Without progress, notes "发送 %d%%".
void writeFiles(conn& w, int64_t id, const std::vector<std::string>& paths, const noteFn& note,
                const progressFn& progress);

// Writes header, total, count and every record. Files are read and hashed on a thread beside
// this one, which writes. A file that is no longer the regular file of its indexed size and
// identity aborts with invalidData(); errors of the file system abort with their errno.
void writeIndexed(conn& w, int64_t id, const fileIndex& idx, const progressFn& progress);

// Copies exactly n bytes from r to w through one 128 KiB buffer and returns their SHA-256; a short
// source aborts. progress gets the bytes copied so far after each chunk.
sha256Digest copyStream(conn& w, conn& r, int64_t n, const std::function<void(int64_t)>& progress);

}  // namespace ferrow
