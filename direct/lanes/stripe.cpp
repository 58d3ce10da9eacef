/*
 * Splits one byte stream into fixed blocks that alternate between two connections, and joins it
 * again. The writer fills a block on the caller's thread and passes a pointer to the lane's task,
 * which writes it without holding the lock. The reader's tasks read ahead into two slots per lane,
 * and the caller derives lane and slot from its offset alone. Task and caller share a lane's state
 * under mu and wake each other through cv. A writer needs finish() before it is destroyed, or a
 * last short block is not sent.
 */
#include "direct/lanes/stripe.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace ferrow {
namespace {

[[noreturn]] void wrongWay(const char* what) {
  throw abortError(what, std::make_error_code(std::errc::operation_not_supported));
}

}  // namespace

dualWriter::dualWriter(const laneSet& lanes, clock::duration writeAfter) {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    lanes_[i] = std::make_unique<lane>(lanes.lane[i], writeAfter);
    lane& l = *lanes_[i];
    l.task = std::jthread([&l] { run(l); });
  }
}

dualWriter::~dualWriter() {
  for (auto& l : lanes_) {
    std::lock_guard lock(l->mu);
    // Closing makes a write in progress fail, so that the join below can end. After a successful
    // finish() no lane has a job and neither is closed here.
    if (l->job) l->w.close();
    l->stop = true;
    l->cv.notify_all();
  }
  for (auto& l : lanes_) l->task.join();
}

void dualWriter::run(lane& l) {
  std::unique_lock lock(l.mu);
  for (;;) {
    l.cv.wait(lock, [&] { return l.stop || l.job; });
    if (!l.job) return;
    const std::vector<char>* block = l.job;
    lock.unlock();
    std::optional<error> failed;
    try {
      l.w.writeAll(block->data(), block->size());
    } catch (const abortError& e) {
      failed = e.err();
    }
    lock.lock();
    // The first error stays set, so each later settle() of this lane throws it again.
    if (failed && !l.failed) l.failed = std::move(failed);
    l.job = nullptr;
    l.cv.notify_all();
  }
}

void dualWriter::settle(lane& l) {
  std::unique_lock lock(l.mu);
  l.cv.wait(lock, [&] { return !l.job; });
  if (l.failed) throw abortError(*l.failed);
}

void dualWriter::writeAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (block_.capacity() < laneBlock) block_.reserve(laneBlock);
    // With 300000 bytes and an empty block, 262144 go in and are submitted; the other 37856 stay
    // in block_ for the next call or finish().
    std::size_t k = std::min(n, laneBlock - block_.size());
    block_.insert(block_.end(), p, p + k);
    p += k;
    n -= k;
    if (block_.size() == laneBlock) submit();
  }
}

void dualWriter::submit() {
  lane& l = *lanes_[static_cast<std::size_t>(index_ % 2)];
  std::vector<char>& spare = reusable_[static_cast<std::size_t>(index_ % 2)];
  // Must come before the swap: until job is null the task still reads from spare. If this throws,
  // block_ keeps its bytes and index_ does not move.
  settle(l);
  // The lane's last block has been written: its buffer is the next one to fill.
  std::swap(block_, spare);
  block_.clear();
  ++index_;
  std::lock_guard lock(l.mu);
  l.job = &spare;
  l.cv.notify_all();
}

void dualWriter::finish() {
  if (!block_.empty()) submit();
  for (auto& l : lanes_) settle(*l);
}

std::size_t dualWriter::readSome(void*, std::size_t) {
  wrongWay("dual writer read");
}

void dualWriter::close() {
  for (auto& l : lanes_) l->w.close();
}

dualReader::dualReader(const laneSet& lanes, clock::duration readAfter) {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    lanes_[i] = std::make_unique<lane>(lanes.lane[i], readAfter);
    lane& l = *lanes_[i];
    l.task = std::jthread([&l] { run(l); });
  }
}

dualReader::~dualReader() {
  for (auto& l : lanes_) {
    // A task may be inside a read, which close() ends, or waiting for a free slot, which stop
    // ends.
    l->r.close();
    std::lock_guard lock(l->mu);
    l->stop = true;
    l->cv.notify_all();
  }
  for (auto& l : lanes_) l->task.join();
}

void dualReader::run(lane& l) {
  for (int64_t seq = 0;; ++seq) {
    std::unique_lock lock(l.mu);
    slot& s = l.slots[static_cast<std::size_t>(seq % 2)];
    // Its earlier block must have been consumed.
    l.cv.wait(lock, [&] { return l.stop || s.seq < 0; });
    if (l.stop) return;
    s.seq = seq;
    s.filled = 0;
    while (s.filled < laneBlock) {
      std::size_t at = s.filled;
      // While unlocked, the caller may copy bytes below filled; the task writes only from at
      // onward.
      lock.unlock();
      std::size_t got = 0;
      std::optional<error> failed;
      try {
        got = l.r.readSome(s.bytes.get() + at, laneBlock - at);
      } catch (const abortError& e) {
        failed = e.err();
      }
      lock.lock();
      if (failed) {
        // The end of the stream, when nothing more is asked of this lane.
        l.failed = std::move(failed);
        l.cv.notify_all();
        return;
      }
      s.filled += got;
      l.cv.notify_all();
    }
  }
}

std::size_t dualReader::readSome(void* buf, std::size_t n) {
  // Offset 600000 is block 2 at byte 75712: lane 0, that lane's block 1, held in slots[1].
  auto block = static_cast<uint64_t>(offset_) / laneBlock;
  auto at = static_cast<std::size_t>(static_cast<uint64_t>(offset_) % laneBlock);
  lane& l = *lanes_[block % 2];
  auto seq = static_cast<int64_t>(block / 2);
  slot& s = l.slots[static_cast<std::size_t>(seq % 2)];
  std::unique_lock lock(l.mu);
  // Bytes that came in before a failure are still delivered; the error is thrown only when the
  // wanted byte is not there.
  l.cv.wait(lock, [&] { return (s.seq == seq && s.filled > at) || l.failed; });
  if (s.seq != seq || s.filled <= at) throw abortError(*l.failed);
  std::size_t k = std::min(n, s.filled - at);
  std::memcpy(buf, s.bytes.get() + at, k);
  offset_ += static_cast<int64_t>(k);
  if (at + k == laneBlock) {
    s.seq = -1;
    l.cv.notify_all();
  }
  return k;
}

void dualReader::writeAll(const void*, std::size_t) {
  wrongWay("dual reader write");
}

void dualReader::close() {
  for (auto& l : lanes_) l->r.close();
}

}  // namespace ferrow
