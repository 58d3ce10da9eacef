/*
 * Sends each chunk of a received file to two threads, one writing it to disk and one hashing it.
 * The chunks pass through bounded queues, and an empty item marks the end of a file, on which each
 * thread hands back its result. Files follow one another: open, any number of add calls, then
 * finish, which collects both results before the next open.
 */
#include "files/parcels/filefeed.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrow {

fileFeed::fileFeed() : writer_([this] { writeLoop(); }), hasher_([this] { hashLoop(); }) {}

fileFeed::~fileFeed() {
  // Closing the queues lets both loops end, so it must precede the joins; the descriptor is closed
  // last, when the writer can no longer use it.
  toWrite_.close();
  toHash_.close();
  writer_.join();
  hasher_.join();
  if (fd_ >= 0) ::close(fd_);
}

void fileFeed::open(int fd) {
  fd_ = fd;
  writeError_ = 0;
}

void fileFeed::writeFailed() {
  int e = writeError_.load();
  throw abortError(error::sys(std::string("write: ") + std::strerror(e), e));
}

void fileFeed::add(std::string chunk) {
  if (writeError_.load() != 0) writeFailed();
  // Both queues share one read-only copy, which is freed when the slower thread is done with it.
  auto data = std::make_shared<const std::string>(std::move(chunk));
  if (!toWrite_.put(item{data}) || !toHash_.put(item{data}))
    throw abortError("file feed closed", std::make_error_code(std::errc::operation_canceled));
}

sha256Digest fileFeed::finish() {
  if (!toWrite_.put(item{}) || !toHash_.put(item{}))
    throw abortError("file feed closed", std::make_error_code(std::errc::operation_canceled));
  // Both results are taken before either is judged, so a write error leaves no old digest behind
  // for the next file.
  auto errnum = written_.take();
  auto digest = hashed_.take();
  if (!errnum || !digest)
    throw abortError("file feed closed", std::make_error_code(std::errc::operation_canceled));
  fd_ = -1;  // closed by the writer
  if (*errnum != 0) {
    writeError_ = *errnum;
    writeFailed();
  }
  return *digest;
}

void fileFeed::writeLoop() {
  int failed = 0;
  while (auto it = toWrite_.take()) {
    if (!it->data) {
      // The writer owns the close, so a close error counts like a write error.
      if (::close(fd_) != 0 && errno != EINTR && failed == 0) failed = errno;
      written_.put(failed);
      failed = 0;
      continue;
    }
    // After a failure the rest of the file is drained unwritten.
    const char* p = it->data->data();
    std::size_t left = it->data->size();
    // A write may take just part of the chunk, so the loop advances by n and repeats; an
    // interrupted call is retried.
    while (left > 0 && failed == 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
      } else if (n == 0) {
        failed = EIO;
      } else if (errno != EINTR) {
        failed = errno;
      }
    }
    if (failed != 0) writeError_ = failed;
  }
}

void fileFeed::hashLoop() {
  auto sha = std::make_unique<sha256Stream>();
  while (auto it = toHash_.take()) {
    if (!it->data) {
      hashed_.put(sha->finish());
      sha = std::make_unique<sha256Stream>();
      continue;
    }
    sha->update(it->data->data(), it->data->size());
  }
}

}  // namespace ferrow
