#include "direct/lanes/stripe.h"

#include <algorithm>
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
    l.task = std::thread([&l] { run(l); });
  }
}

dualWriter::~dualWriter() {
  for (auto& l : lanes_) {
    std::lock_guard lock(l->mu);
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

dualReader::dualReader(const laneSet& lanes, clock::duration readAfter)
    : lanes_{timed(lanes.lane[0], readAfter, readAfter), timed(lanes.lane[1], readAfter, readAfter)} {}

std::size_t dualReader::readSome(void* buf, std::size_t n) {
  auto block = static_cast<uint64_t>(offset_) / laneBlock;
  std::size_t left = laneBlock - static_cast<std::size_t>(static_cast<uint64_t>(offset_) % laneBlock);
  std::size_t got = lanes_[block % 2].readSome(buf, std::min(n, left));
  offset_ += static_cast<int64_t>(got);
  return got;
}

void dualReader::writeAll(const void*, std::size_t) {
  wrongWay("dual reader write");
}

void dualReader::close() {
  for (auto& l : lanes_) l.close();
}

}  // namespace ferrow
