#pragma once
// A conn over bytes in memory, for parsers, tests and fuzzers that need no socket: reads come
// from a given byte string and then report end of stream; writes are recorded.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/conn.h"
#include "base/error.h"

namespace ferrow {

class memoryConn : public conn {
 public:
  // maxRead caps the bytes one readSome returns, so a parser meets short reads.
  explicit memoryConn(std::string input = {}, std::size_t maxRead = SIZE_MAX)
      : input_(std::move(input)), maxRead_(std::max<std::size_t>(maxRead, 1)) {}

  std::size_t readSome(void* buf, std::size_t n) override {
    std::lock_guard lock(mu_);
    if (closed_) throw abortError("connection closed", std::make_error_code(std::errc::operation_canceled));
    if (n == 0) return 0;
    if (pos_ == input_.size())
      throw abortError("connection closed by peer", std::make_error_code(std::errc::connection_reset));
    std::size_t k = std::min({n, maxRead_, input_.size() - pos_});
    std::memcpy(buf, input_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  void writeAll(const void* buf, std::size_t n) override {
    std::lock_guard lock(mu_);
    if (closed_) throw abortError("connection closed", std::make_error_code(std::errc::operation_canceled));
    if (n > writeRoom_) {
      writeRoom_ = 0;
      throw abortError("write: broken pipe", std::make_error_code(std::errc::broken_pipe));
    }
    writeRoom_ -= n;
    writes_.emplace_back(static_cast<const char*>(buf), n);
  }

  void setReadDeadline(clock::time_point t) override {
    std::lock_guard lock(mu_);
    readDeadline_ = t;
  }
  void setWriteDeadline(clock::time_point t) override {
    std::lock_guard lock(mu_);
    writeDeadline_ = t;
  }
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

  // Every writeAll call, in order (the framing code's one call per body part shows here).
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // All bytes written, joined.
  std::string written() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  // Input bytes not read yet.
  std::size_t unread() const {
    std::lock_guard lock(mu_);
    return input_.size() - pos_;
  }
  // Writes beyond the next n bytes fail (a write that does not fit fails whole).
  void failWritesAfter(std::size_t n) {
    std::lock_guard lock(mu_);
    writeRoom_ = n;
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  clock::time_point readDeadline() const {
    std::lock_guard lock(mu_);
    return readDeadline_;
  }
  clock::time_point writeDeadline() const {
    std::lock_guard lock(mu_);
    return writeDeadline_;
  }

 private:
  mutable std::mutex mu_;
  std::string input_;
  std::size_t pos_ = 0;
  std::size_t maxRead_;
  std::size_t writeRoom_ = SIZE_MAX;
  std::vector<std::string> writes_;
  bool closed_ = false;
  clock::time_point readDeadline_ = clock::time_point::max();
  clock::time_point writeDeadline_ = clock::time_point::max();
};

}  // namespace ferrow
