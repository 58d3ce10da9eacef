/*
 * Wrong proofs are counted per ID and per address: failed() raises both counts and sets the wait
 * deadlines, allowed() refuses while either deadline lies ahead, and verified() erases both
 * records.
 */
#include "session/tailscale/throttle.h"

#include <algorithm>

namespace ferrow {

helloThrottle::helloThrottle(std::function<clock::time_point()> now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return clock::now(); };
}

bool helloThrottle::allowed(const std::string& id, const std::string& address) {
  auto now = now_();
  auto waits = [now](const std::map<std::string, record>& m, const std::string& key) {
    auto it = m.find(key);
    return it != m.end() && now < it->second.until;
  };
  std::lock_guard lock(mu_);
  return !waits(byID_, id) && !waits(byAddress_, address);
}

void helloThrottle::fail(record& r, clock::time_point now) {
  ++r.failures;
  if (r.failures < freeFailures) return;
  // Doubling stops well before the shift could overflow.
  int doublings = std::min(r.failures - freeFailures, 8);
  // The third failure waits 30 s and the fourth 60 s; the eighth would give 30 * 32 = 960 s, so
  // the cap makes it 900 s.
  r.until = now + std::min<clock::duration>(firstWait * (1 << doublings), longestWait);
}

bool helloThrottle::failed(const std::string& id, const std::string& address) {
  auto now = now_();
  std::lock_guard lock(mu_);
  fail(byID_[id], now);
  fail(byAddress_[address], now);
  bool waits = byID_[id].failures >= freeFailures || byAddress_[address].failures >= freeFailures;
  // An ID enters told_ only once it has to wait, and verified() leaves it there, so later waits
  // return false.
  return waits && told_.insert(id).second;
}

void helloThrottle::verified(const std::string& id, const std::string& address) {
  std::lock_guard lock(mu_);
  byID_.erase(id);
  byAddress_.erase(address);
}

}  // namespace ferrow
