#pragma once
// The wrapper every session reads and writes frames through: each single read gets 90 seconds
// and each single write 60, so a long transfer lives as long as every call makes progress, and a
// silent peer (not even a keep-alive) ends the session.
#include <chrono>

#include "base/conn.h"

namespace ferrow {

inline constexpr std::chrono::seconds timedReadDeadline{90};
inline constexpr std::chrono::seconds timedWriteDeadline{60};

class timed : public conn {
 public:
  explicit timed(connPtr inner) : timed(std::move(inner), timedReadDeadline, timedWriteDeadline) {}
  // Other durations: for tests only.
  timed(connPtr inner, clock::duration readAfter, clock::duration writeAfter)
      : inner_(std::move(inner)), readAfter_(readAfter), writeAfter_(writeAfter) {}

  std::size_t readSome(void* buf, std::size_t n) override;
  void writeAll(const void* buf, std::size_t n) override;
  void setReadDeadline(clock::time_point t) override { inner_->setReadDeadline(t); }
  void setWriteDeadline(clock::time_point t) override { inner_->setWriteDeadline(t); }
  void close() override { inner_->close(); }
  std::string localAddr() const override { return inner_->localAddr(); }
  std::string remoteAddr() const override { return inner_->remoteAddr(); }
  std::optional<std::chrono::microseconds> roundTrip() const override { return inner_->roundTrip(); }

  const connPtr& inner() const { return inner_; }

 private:
  connPtr inner_;
  clock::duration readAfter_, writeAfter_;
};

}  // namespace ferrow
