#pragma once
// Work on a thread of its own beside the caller's I/O, such as hashing bytes while they are read or
// written. The work runs once; its result, or its failure, reaches every caller that asks for it;
// destroying it asks the work to stop and joins it, so nothing is left running over a buffer that is
// about to go.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/crypto.h"

namespace ferrow {

template <class T>
class beside {
 public:
  // work(stop) runs on the thread once start() is called, or in the first caller of get() when
  // nothing had started it (then with a token that never stops). T has a default value.
  explicit beside(std::function<T(std::stop_token)> work) : work_(std::move(work)) {}
  beside(const beside&) = delete;
  beside& operator=(const beside&) = delete;

  // Starts the work on its thread unless it has started already (there or in a caller of get()).
  void start() {
    std::lock_guard lock(mu_);
    if (state_ != state::idle) return;
    state_ = state::running;
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  }

  // Waits for the work and returns its result, or rethrows its failure; any number of callers, each
  // getting the same. Runs the work here when nothing has started it.
  T get() {
    std::unique_lock lock(mu_);
    if (state_ == state::idle) {
      state_ = state::running;
      lock.unlock();
      run(std::stop_token());
      lock.lock();
    }
    done_.wait(lock, [&] { return state_ == state::done; });
    if (failed_) std::rethrow_exception(failed_);
    if constexpr (!std::is_void_v<T>) return result_;
  }

 private:
  using held = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  void run(std::stop_token stop) {
    held result{};
    std::exception_ptr failed;
    try {
      if constexpr (std::is_void_v<T>)
        work_(std::move(stop));
      else
        result = work_(std::move(stop));
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      result_ = std::move(result);
      failed_ = failed;
      state_ = state::done;
    }
    done_.notify_all();
  }

  const std::function<T(std::stop_token)> work_;
  std::mutex mu_;
  std::condition_variable done_;
  enum class state { idle, running, done } state_ = state::idle;  // guarded by mu_, like the two below
  held result_{};
  std::exception_ptr failed_;
  std::jthread thread_;  // last: destroyed first, asking the work to stop and joining it
};

// How far a buffer is in place: one thread moves the mark on, another follows it.
class fillMark {
 public:
  // Bytes [0, upto) are in place.
  void advance(std::size_t upto);
  // Waits until the mark is beyond seen and returns it; none once stop is requested.
  std::optional<std::size_t> waitBeyond(std::size_t seen, const std::stop_token& stop);

 private:
  std::mutex mu_;
  std::condition_variable_any moved_;
  std::size_t at_ = 0;  // guarded by mu_
};

// The SHA-256 of a buffer of n bytes, hashed on a thread of its own while another fills it: the
// filler says how far the bytes are in place, the hasher follows. Destroyed before finish(), as when
// the filling aborts, it stops the hasher and joins it, so the abort travels on alone.
class hashBehind {
 public:
  hashBehind(const char* data, std::size_t n);
  void filled(std::size_t upto) { mark_.advance(upto); }
  // Once all n bytes are filled: the digest, or the hasher's failure rethrown.
  sha256Digest finish() { return hash_.get(); }

 private:
  fillMark mark_;
  beside<sha256Digest> hash_;  // after the mark it follows
};

// Faults in the pages of a buffer on a thread of its own, ahead of the reads that fill it, so the
// page faults of a fresh buffer (some 60 ms for 96 MiB) do not fall on the reading thread (Linux 5.14
// or later; elsewhere the reads take the faults as before). Populating never changes what a page
// holds, so it may meet pages the reader is already writing. Destroyed, it stops and joins.
// Huge pages would make the faults cheaper back to back but, where a virtual machine has handed its
// free memory back to the host, several times dearer for a copy made after a pause.
class pageAhead {
 public:
  pageAhead(char* data, std::size_t n);

 private:
  beside<void> pager_;
};

}  // namespace ferrow
