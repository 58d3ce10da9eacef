#pragma once
// Unbuffered hand-over between tasks and the runner: an offer returns only once the runner
// took it, or when the offering task's context ends. The runner sleeps on one waker for all of
// its queues.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "network/io/context.h"

namespace ferrow::bridge {

class waker {
 public:
  void notify() {
    {
      std::lock_guard lock(m_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits until notified after seen, or until; returns the count to pass next time.
  uint64_t waitUntil(uint64_t seen, embedded::clock::time_point until) {
    std::unique_lock lock(m_);
    cv_.wait_until(lock, until, [&] { return count_ != seen; });
    return count_;
  }
  uint64_t count() {
    std::lock_guard lock(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

template <class T>
class rendezvous {
 public:
  explicit rendezvous(waker& w) : wake_(w) {}

  // True once taken; false when ctx ended first (the value is then withdrawn).
  bool offer(T v, const embedded::context& ctx) {
    auto hook = ctx.onCancel([this] {
      std::lock_guard lock(m_);
      cv_.notify_all();
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !slot_ || ctx.cancelled(); });
    if (ctx.cancelled()) return false;
    slot_ = std::move(v);
    uint64_t mine = ++offered_;
    wake_.notify();
    cv_.wait(lock, [&] { return taken_ >= mine || ctx.cancelled(); });
    if (taken_ >= mine) return true;
    slot_.reset();
    cv_.notify_all();
    return false;
  }

  std::optional<T> take() {
    std::lock_guard lock(m_);
    if (!slot_) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    taken_ = offered_;
    cv_.notify_all();
    return v;
  }

 private:
  waker& wake_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t offered_ = 0, taken_ = 0;
};

}  // namespace ferrow::bridge
