#include "files/stream/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "wire/frame.h"

namespace ferrow {

error fileError(std::string_view what, const std::string& path, int errnum) {
  return error::sys(std::string(what) + " " + path + ": " + std::strerror(errnum), errnum);
}

error changedData() {
  try {
    invalidData();
  } catch (const abortError& e) {
    return e.err();
  }
}

chunkPool::chunkPool(std::size_t count) : free_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    chunks_.push_back(std::make_unique<chunk>());
    free_.tryPut(chunks_.back().get());
  }
}

chunk* chunkPool::acquire(int users) {
  auto c = free_.take();
  if (!c) return nullptr;
  (*c)->n = 0;
  (*c)->users.store(users, std::memory_order_relaxed);
  return *c;
}

void chunkPool::release(chunk* c) {
  // A closed pool refuses the chunk, which stays owned by chunks_.
  if (c->users.fetch_sub(1, std::memory_order_acq_rel) == 1) free_.tryPut(c);
}

void chunkPool::drop(chunk* c) {
  c->users.store(1, std::memory_order_relaxed);
  release(c);
}

void failureLatch::fail(error e) {
  std::lock_guard lock(mu_);
  if (first_) return;
  first_ = std::move(e);
  failed_.store(true, std::memory_order_release);
}

void failureLatch::rethrow() const {
  if (!failed()) return;
  std::lock_guard lock(mu_);
  throw abortError(*first_);
}

namespace {
constexpr std::size_t opsMax = 256;
}  // namespace

stagingWriters::stagingWriters()
    : writes_(opsMax), hashes_(opsMax), writer_([this] { writeLoop(); }), hasher_([this] { hashLoop(); }) {}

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
  if (!hashes_.put({c, {}})) pool_.release(c);
  latch_.rethrow();
}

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
        current_ = std::move(op->path);
        break;
      case writeOp::act::bytes:
        writeChunk(fd, *op->c);
        pool_.release(op->c);
        break;
      case writeOp::act::close:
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
    ssize_t n = ::write(fd, c.bytes.get() + done, c.n - done);
    if (n < 0 && errno == EINTR) continue;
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
      h->update(op->c->bytes.get(), op->c->n);
      pool_.release(op->c);
      continue;
    }
    sha256Digest got = h->finish();
    if (!constantTimeEqual(got.data(), op->expect.data(), got.size())) latch_.fail(changedData());
    h = std::make_unique<sha256Stream>();
  }
}

}  // namespace ferrow
