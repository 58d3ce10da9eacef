/*
 * Lets one consumer sleep until one of several sources is ready. A source changes its state, then
 * calls wake, which raises the generation of each attached notifier; waitSet::wait sleeps on that
 * number and looks at its sources again after each change. Tickers send no wake: their readyAt
 * shortens the sleep instead.
 */
#include "base/waitset.h"

#include <algorithm>

namespace ferrow {

void notifier::notify() {
  {
    std::lock_guard lock(mu_);
    ++gen_;
  }
  cv_.notify_all();
}

uint64_t notifier::generation() const {
  std::lock_guard lock(mu_);
  return gen_;
}

void notifier::waitChange(uint64_t seen, clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  if (deadline == clock::time_point::max())
    cv_.wait(lock, [&] { return gen_ != seen; });
  else
    cv_.wait_until(lock, deadline, [&] { return gen_ != seen; });
}

void waitable::attach(notifier* n) {
  std::lock_guard lock(attachMu_);
  attached_.push_back(n);
}

// wake holds the same lock while it notifies, so once this returns no wake is still using n and
// the notifier may be destroyed.
void waitable::detach(notifier* n) {
  std::lock_guard lock(attachMu_);
  attached_.erase(std::remove(attached_.begin(), attached_.end(), n), attached_.end());
}

void waitable::wake() {
  std::lock_guard lock(attachMu_);
  for (notifier* n : attached_) n->notify();
}

void doneSignal::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // mu_ is released and closed_ already set here, so a consumer woken by this finds ready() true.
  cv_.notify_all();
  wake();
}

bool doneSignal::isClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void doneSignal::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}

bool doneSignal::waitUntil(clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return closed_; });
}

ticker::ticker(clock::duration period, clock::time_point start) : period_(period), next_(start + period) {}

bool ticker::ready() const {
  return clock::now() >= readyAt();
}

clock::time_point ticker::readyAt() const {
  std::lock_guard lock(mu_);
  return next_;
}

bool ticker::take() {
  std::lock_guard lock(mu_);
  auto now = clock::now();
  if (now < next_) return false;
  // With a 40 ms period and a tick due at 40, taking it at 45 makes 80 the next, while taking it
  // at 240 finds 80 already past and sets 280.
  next_ += period_;
  if (next_ <= now) next_ = now + period_;
  return true;
}

waitSet::waitSet(std::initializer_list<waitable*> sources) : sources_(sources), rng_(std::random_device{}()) {
  for (waitable* s : sources_) s->attach(&n_);
}

// Touches each source again, so the sources must outlive the set.
waitSet::~waitSet() {
  for (waitable* s : sources_) s->detach(&n_);
}

int waitSet::wait(clock::time_point deadline) {
  std::vector<int> readyNow;
  readyNow.reserve(sources_.size());
  for (;;) {
    // Read the generation before looking, so a wake between the look and the wait is not lost.
    uint64_t seen = n_.generation();
    readyNow.clear();
    clock::time_point until = deadline;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i]->ready())
        readyNow.push_back(static_cast<int>(i));
      else
        until = std::min(until, sources_[i]->readyAt());
    }
    // Ready sources win over the deadline: one that is ready is returned even when the deadline
    // has passed.
    if (!readyNow.empty()) {
      if (readyNow.size() == 1) return readyNow[0];
      return readyNow[std::uniform_int_distribution<std::size_t>(0, readyNow.size() - 1)(rng_)];
    }
    if (clock::now() >= deadline) return timedOut;
    // May return for a ticker's time or a wake that left nothing ready; the loop then looks again.
    n_.waitChange(seen, until);
  }
}

int waitAny(std::initializer_list<waitable*> sources, clock::time_point deadline) {
  waitSet set(sources);
  return set.wait(deadline);
}

}  // namespace ferrow
