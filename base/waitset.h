#pragma once
// One consumer waiting on several sources at once: queues, done signals and tickers are
// `waitable`; a waitSet wakes when any of them becomes ready and picks one at random when
// several are, so no source starves another (the session writer's outgoing queue, parcel queue,
// keep-alive ticker and done signal).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <random>
#include <vector>

#include "base/conn.h"

namespace ferrow {

// Wakes a waiting consumer. Lock order: a source's lock, then the notifier's.
class notifier {
 public:
  void notify();
  uint64_t generation() const;
  // Waits until the generation differs from seen or deadline passes.
  void waitChange(uint64_t seen, clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t gen_ = 0;
};

class waitable {
 public:
  virtual ~waitable() = default;
  // True when the consumer's next take would not wait. Called without the notifier's lock.
  virtual bool ready() const = 0;
  // When the source becomes ready by the clock alone (tickers); max() for event sources.
  virtual clock::time_point readyAt() const { return clock::time_point::max(); }

  void attach(notifier* n);
  void detach(notifier* n);

 protected:
  // Tells every attached notifier that the source may have become ready. Call after the state
  // change is visible to ready().
  void wake();

 private:
  std::mutex attachMu_;
  std::vector<notifier*> attached_;
};

// Closed once, seen by everyone.
class doneSignal : public waitable {
 public:
  void close();
  bool isClosed() const;
  void wait() const;
  // True when closed before deadline.
  bool waitUntil(clock::time_point deadline) const;
  bool ready() const override { return isClosed(); }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// A repeating timer for one consumer: ready once a period has passed since the last take.
// Ticks missed while the consumer was busy are dropped, not queued.
class ticker : public waitable {
 public:
  explicit ticker(clock::duration period, clock::time_point start = clock::now());
  bool ready() const override;
  clock::time_point readyAt() const override;
  // Consumes the due tick; false when none was due.
  bool take();

 private:
  mutable std::mutex mu_;
  clock::duration period_;
  clock::time_point next_;
};

// The sources of one consumer, attached for the set's lifetime. Not for concurrent waits.
class waitSet {
 public:
  static constexpr int timedOut = -1;

  waitSet(std::initializer_list<waitable*> sources);
  ~waitSet();
  waitSet(const waitSet&) = delete;
  waitSet& operator=(const waitSet&) = delete;

  // The index of a ready source (chosen at random among the ready ones), waiting as long as
  // none is; timedOut when deadline passes first.
  int wait(clock::time_point deadline = clock::time_point::max());

 private:
  std::vector<waitable*> sources_;
  notifier n_;
  std::minstd_rand rng_;
};

// A single wait without a lasting set.
int waitAny(std::initializer_list<waitable*> sources, clock::time_point deadline = clock::time_point::max());

}  // namespace ferrow
