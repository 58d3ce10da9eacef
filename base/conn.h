#pragma once
// A byte-stream connection with per-call deadlines. TCP, TLS, socket pairs and test pipes all
// implement it; `timed` wraps one to renew its deadlines on every call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferrow {

using clock = std::chrono::steady_clock;

class conn {
 public:
  virtual ~conn() = default;

  // Reads at least 1 and at most n bytes. Throws abortError on an error, an expired read
  // deadline (std::errc::timed_out), end of stream (std::errc::connection_reset) or a close
  // from another thread (std::errc::operation_canceled).
  virtual std::size_t readSome(void* buf, std::size_t n) = 0;
  // Writes all n bytes in one call (the framing code counts one call per body part).
  // Throws abortError like readSome.
  virtual void writeAll(const void* buf, std::size_t n) = 0;

  // A deadline of time_point::max() means none.
  virtual void setReadDeadline(clock::time_point t) = 0;
  virtual void setWriteDeadline(clock::time_point t) = 0;
  void setDeadline(clock::time_point t) {
    setReadDeadline(t);
    setWriteDeadline(t);
  }

  // Safe from any thread and more than once: unblocks a blocked read or write at once.
  virtual void close() = 0;

  // True once the other end has closed or the connection failed, without reading anything; false
  // where that cannot be told.
  virtual bool hungUp() const { return false; }

  // "ip:port" of either end; empty when not a network connection.
  virtual std::string localAddr() const { return {}; }
  virtual std::string remoteAddr() const { return {}; }

  // The kernel's smoothed round trip of a TCP connection underneath; none for anything else.
  virtual std::optional<std::chrono::microseconds> roundTrip() const { return std::nullopt; }

  // Helpers built on the two primitives.
  void readFull(void* buf, std::size_t n);
  uint8_t readU8();
  int32_t readI32();
  int64_t readI64();
  uint32_t readU32();
};

using connPtr = std::shared_ptr<conn>;

}  // namespace ferrow
