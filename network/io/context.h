#pragma once
// Cancellation contexts: a tree where cancelling one cancels all below it. Waits poll
// the context's descriptor beside their own, so no thread has to close another's sockets.
#include <chrono>
#include <functional>
#include <memory>

namespace ferrow::embedded {

using clock = std::chrono::steady_clock;

class context {
 public:
  // A root context without deadline.
  context();

  // A context below this one: cancelled with it, or on its own.
  context child() const;
  // A child that also ends when limit has passed (or earlier, by its parent's deadline).
  context within(clock::duration limit) const;

  void cancel() const;
  // True once cancelled, by itself or above, or past its deadline.
  bool cancelled() const;
  clock::time_point deadline() const;
  // Readable once cancelled (the deadline alone does not make it readable: waits add it as a
  // time-out).
  int fd() const;
  // Milliseconds until the earlier of until and the deadline, for poll (0 when past).
  int pollMillis(clock::time_point until = clock::time_point::max()) const;
  // Sleeps for d; false when the context ended first.
  bool sleep(clock::duration d) const;

  // Runs f once when the context is cancelled (at once when it already is), until the returned
  // handle goes. f must not block.
  class hook {
   public:
    hook() = default;
    hook(hook&&) noexcept = default;
    hook& operator=(hook&&) noexcept;
    ~hook();

   private:
    friend class context;
    struct entry;
    std::shared_ptr<entry> e_;
  };
  hook onCancel(std::function<void()> f) const;

  struct state;

 private:
  explicit context(std::shared_ptr<state> s) : s_(std::move(s)) {}
  std::shared_ptr<state> s_;
};

}  // namespace ferrow::embedded
