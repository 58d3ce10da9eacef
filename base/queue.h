#pragma once
// Bounded queues between tasks. A full queue says so at once to tryPut; put waits for room.
// Closing wakes every waiter: producers fail, consumers drain what is left and then get nullopt.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/waitset.h"

namespace ferrow {

template <class T>
class boundedQueue : public waitable {
 public:
  explicit boundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Never waits: false when full or closed.
  bool tryPut(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    wake();
    return true;
  }

  // Waits while full; false when closed (before or while waiting).
  bool put(T v) {
    {
      std::unique_lock lock(mu_);
      notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    wake();
    return true;
  }

  // Waits for room until deadline. False when closed or when the deadline passed first; v is
  // then left as it was, so the caller can try again.
  bool putUntil(T& v, clock::time_point deadline) {
    {
      std::unique_lock lock(mu_);
      if (!notFull_.wait_until(lock, deadline, [&] { return closed_ || items_.size() < capacity_; }) ||
          closed_)
        return false;
      items_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    wake();
    return true;
  }

  // Waits while empty; nullopt once closed and empty.
  std::optional<T> take() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked(lock);
  }

  // Like take, but gives up at deadline (nullopt).
  std::optional<T> takeUntil(clock::time_point deadline) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    return popLocked(lock);
  }

  // Never waits: nullopt when empty.
  std::optional<T> tryTake() {
    std::unique_lock lock(mu_);
    return popLocked(lock);
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    wake();
  }

  bool isClosed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

  // Ready for a waitSet when take() would not wait: an item is there, or the queue is closed.
  bool ready() const override {
    std::lock_guard lock(mu_);
    return closed_ || !items_.empty();
  }

 private:
  std::optional<T> popLocked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace ferrow
