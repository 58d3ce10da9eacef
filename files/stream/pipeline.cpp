/*
 * Carries file bytes between threads in pooled chunks, so that disk work and hashing run side by
 * side. When sending, one thread fills a chunk and gives it to the hasher and then to the data
 * queue, from which the connection's writer takes it. When receiving, the caller fills a chunk and
 * posts it to a writing and a hashing thread. The last of a chunk's two users returns it to the
 * pool, which bounds the memory. The first failure is latched for the calling thread to throw, and
 * closing the queues and the pool frees threads that wait.
 */
#include "files/stream/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "wire/frame.h"

namespace ferrow {

error fileError(std::string_view what, const std::string& path, int errnum) {
  return error::sys(std::string(what) + " " + path + ": " + std::strerror(errnum), errnum);
}

// Threads latch this value, because an exception that left a thread's function would end the
// process.
error changedData() {
  try {
    invalidData();
  } catch (const abortError& e) {
    return e.err();
  }
}

// The queue has room for all count chunks, so returning each one once never finds it full. It
// holds bare pointers; chunks_ keeps the ownership.
chunkPool::chunkPool(std::size_t count) : free_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    chunks_.push_back(std::make_unique<chunk>());
    free_.tryPut(chunks_.back().get());
  }
}

chunk* chunkPool::handOut(std::optional<chunk*> c, int users) {
  if (!c) return nullptr;
  (*c)->n = 0;
  (*c)->users.store(users, std::memory_order_relaxed);
  return *c;
}

chunk* chunkPool::acquire(int users) {
  return handOut(free_.take(), users);
}

chunk* chunkPool::acquireUntil(int users, clock::time_point deadline) {
  return handOut(free_.takeUntil(deadline), users);
}

// fetch_sub gives the old count: of two users the first sees 2 and leaves, the second sees 1 and
// returns the chunk. The acq_rel order makes the first user's accesses finish before the chunk is
// filled again.
void chunkPool::release(chunk* c) {
  // A closed pool refuses the chunk, which stays owned by chunks_.
  if (c->users.fetch_sub(1, std::memory_order_acq_rel) == 1) free_.tryPut(c);
}

void chunkPool::drop(chunk* c) {
  // A chunk acquired for two users would only fall to 1 in release and never return, so the count
  // is set to 1 first. This holds only while no other thread has the chunk.
  c->users.store(1, std::memory_order_relaxed);
  release(c);
}

void failureLatch::fail(error e) {
  std::lock_guard lock(mu_);
  if (first_) return;
  first_ = std::move(e);
  // Stored after first_ is set, so a thread that reads true in failed() finds the error there.
  failed_.store(true, std::memory_order_release);
}

void failureLatch::rethrow() const {
  if (!failed()) return;
  std::lock_guard lock(mu_);
  throw abortError(*first_);
}

namespace {

constexpr std::size_t opsMax = 256;

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

sourceHandle::sourceHandle(const sourceFile& f) : f_(f) {
  if (::lstat(f.path.c_str(), &at_) != 0) throw abortError(fileError("stat", f.path, errno));
  // lstat does not follow a link, so a link at the path fails the regular file test. The time
  // counts only if the caller recorded one.
  if (!S_ISREG(at_.st_mode) || at_.st_size != f.size || at_.st_dev != f.device || at_.st_ino != f.inode ||
      (f.mtime && !sameTime(at_.st_mtim, *f.mtime)))
    invalidData();
  // The open file must be the one just looked at: a swap for another file or a link in between
  // is caught by its identity. Whoever can rename in the folder can also swap in a FIFO or a
  // device, whose plain open would wait (for a writer, a carrier) before that check: the open does
  // not block, and blocking reads come back only for the checked regular file.
  fd_ = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) throw abortError(fileError("open", f.path, errno));
  // A constructor that throws runs no destructor: the descriptor is closed here then.
  try {
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) throw abortError(fileError("stat", f.path, errno));
    if (opened.st_dev != at_.st_dev || opened.st_ino != at_.st_ino || !S_ISREG(opened.st_mode) ||
        opened.st_size != f.size)
      invalidData();
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
      throw abortError(fileError("fcntl", f.path, errno));
  } catch (...) {
    ::close(fd_);
    throw;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

sourceHandle::~sourceHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// One call may return less than asked: if 131072 bytes are wanted and 100000 come, the next call
// asks for 31072 at offset 100000.
void sourceHandle::read(char* p, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw abortError(fileError("read", f_.path, errno));
    if (r == 0) invalidData();  // shorter than indexed
    got += static_cast<std::size_t>(r);
  }
}

// Asks the open descriptor, not the path, so a rename meanwhile does not matter.
void sourceHandle::checkUnchanged() {
  if (!f_.mtime) return;
  struct stat after {};
  if (::fstat(fd_, &after) != 0) throw abortError(fileError("stat", f_.path, errno));
  if (after.st_size != at_.st_size || !sameTime(after.st_mtim, at_.st_mtim)) invalidData();
}

sourceReaders::sourceReaders(std::vector<sourceFile> files)
    : files_(std::move(files)), data_(chunkCount), hasher_(chunkCount), reader_([this] { readLoop(); }) {}

// The reader may be waiting for a free chunk, the hasher or the data queue; all three are closed
// before the join, which could otherwise wait forever.
sourceReaders::~sourceReaders() {
  data_.close();
  hasher_.close();
  pool_.close();
  reader_.join();
}

chunk* sourceReaders::next() {
  auto c = data_.take();
  if (!c) fail();
  return *c;
}

sha256Digest sourceReaders::digest() {
  auto d = hasher_.digest();
  if (!d) fail();
  return *d;
}

void sourceReaders::fail() {
  latch_.rethrow();
  throw abortError("stream stopped", std::make_error_code(std::errc::operation_canceled));
}

// The writer meets the closed queues and throws the failure once it has taken what came before.
void sourceReaders::stop(error e) {
  // Latched before the queues close: a writer woken by the close looks for the failure at once and
  // would otherwise report a plain cancellation.
  latch_.fail(std::move(e));
  data_.close();
  hasher_.close();
}

void sourceReaders::readLoop() {
  try {
    for (const auto& f : files_)
      if (!data_.isClosed()) readFile(f);
  } catch (const abortError& e) {
    stop(e.err());
  }
}

void sourceReaders::readFile(const sourceFile& f) {
  sourceHandle file(f);
  for (int64_t left = f.size; left > 0;) {
    chunk* c = pool_.acquire(2);
    if (!c) return;
    // A file of 300000 bytes goes as 131072, 131072 and 37856.
    c->n = static_cast<std::size_t>(std::min<int64_t>(left, chunkSize));
    try {
      file.read(c->data(), c->n);
    } catch (...) {
      pool_.drop(c);
      throw;
    }
    left -= static_cast<int64_t>(c->n);
    if (!hasher_.add(held(&pool_, c))) return pool_.release(c);  // the hasher's reference went back
    if (!data_.put(c)) return pool_.release(c);
  }
  // A changed file throws here, before its end is posted, so the writer gets no digest for it. An
  // empty file comes straight here and gets the digest of no input.
  file.checkUnchanged();
  hasher_.endFile();
}

stagingWriters::stagingWriters()
    : writes_(opsMax), hashes_(opsMax), writer_([this] { writeLoop(); }), hasher_([this] { hashLoop(); }) {}

// The joinable tests let this run after finish() or a first stop() has already joined the threads.
void stagingWriters::stop() {
  writes_.close();
  hashes_.close();
  pool_.close();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
}

void stagingWriters::write(writeOp op) {
  if (!writes_.put(std::move(op))) latch_.rethrow();
}

void stagingWriters::hash(hashOp op) {
  if (!hashes_.put(op)) latch_.rethrow();
}

void stagingWriters::makeFolder(std::string path) {
  write({writeOp::act::folder, std::move(path)});
}

void stagingWriters::openFile(std::string path) {
  write({writeOp::act::open, std::move(path)});
}

chunk* stagingWriters::take() {
  latch_.rethrow();
  chunk* c = pool_.acquire(2);
  if (!c) latch_.rethrow();
  if (!c) throw abortError("stream stopped", std::make_error_code(std::errc::operation_canceled));
  return c;
}

// Still waits while all chunks are in use; only a failure or a closed pool gives null.
chunk* stagingWriters::tryTake() {
  return latch_.failed() ? nullptr : pool_.acquire(2);
}

void stagingWriters::data(chunk* c) {
  // Each queue holds one of the two references; a closed one gives its reference back.
  if (!writes_.put({writeOp::act::bytes, {}, c})) {
    pool_.release(c);
    pool_.release(c);
    latch_.rethrow();
    return;
  }
  // The writing thread already has its reference, so only the hasher's is given back.
  if (!hashes_.put({c, {}})) pool_.release(c);
  latch_.rethrow();
}

// The end marks follow the file's bytes in both queues. The threads do not wait for each other, so
// a wrong digest may be found before or after the close and surfaces in a later call.
void stagingWriters::closeFile(const sha256Digest& expect) {
  hash({nullptr, expect});
  write({writeOp::act::close, {}});
}

void stagingWriters::finish() {
  write({writeOp::act::end, {}});
  hashes_.close();
  writer_.join();
  hasher_.join();
  latch_.rethrow();
}

void stagingWriters::writeLoop() {
  int fd = -1;
  while (auto op = writes_.take()) {
    // Tested before the latch: after a failure the mark would otherwise be skipped and finish()
    // would wait in join forever.
    if (op->what == writeOp::act::end) break;
    if (latch_.failed()) {
      if (op->c) pool_.release(op->c);
      continue;
    }
    switch (op->what) {
      case writeOp::act::folder:
        if (::mkdir(op->path.c_str(), 0700) != 0) latch_.fail(fileError("create", op->path, errno));
        break;
      case writeOp::act::open:
        fd = ::open(op->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) latch_.fail(fileError("create", op->path, errno));
        // Kept for the messages of later writes and the close, and moved only after the error
        // above has used it. If the open failed, the latch keeps later bytes from the bad
        // descriptor.
        current_ = std::move(op->path);
        break;
      case writeOp::act::bytes:
        writeChunk(fd, *op->c);
        pool_.release(op->c);
        break;
      case writeOp::act::close:
        // fd is reset in the same step, so the close after the loop cannot close it twice.
        if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
          latch_.fail(fileError("close", current_, errno));
        break;
      default:
        break;
    }
  }
  if (fd >= 0) ::close(fd);
}

void stagingWriters::writeChunk(int fd, const chunk& c) {
  for (std::size_t done = 0; done < c.n;) {
    ssize_t n = ::write(fd, c.data() + done, c.n - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat endlessly, so it counts as a full disk.
    if (n <= 0) return latch_.fail(fileError("write", current_, n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
}

void stagingWriters::hashLoop() {
  auto h = std::make_unique<sha256Stream>();
  while (auto op = hashes_.take()) {
    if (latch_.failed()) {
      if (op->c) pool_.release(op->c);
      continue;
    }
    if (op->c) {
      h->update(op->c->data(), op->c->n);
      pool_.release(op->c);
      continue;
    }
    // An operation without a chunk ends the file. The digest covers everything since the last end,
    // and the next file needs a fresh stream.
    sha256Digest got = h->finish();
    if (!constantTimeEqual(got.data(), op->expect.data(), got.size())) latch_.fail(changedData());
    h = std::make_unique<sha256Stream>();
  }
}

}  // namespace ferrow
