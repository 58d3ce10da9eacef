#include "direct/discovery/table.h"

#include <set>

namespace ferrow {

bool candidateTable::hear(std::string_view address, std::string_view token, clock::time_point now) {
  std::lock_guard lock(mu_);
  std::erase_if(seen_, [&](const auto& e) { return now - e.second->seen >= candidateTTL; });
  auto it = seen_.find(std::string(address));
  if (it == seen_.end()) {
    if (seen_.size() >= candidateMax) {
      // Beacons of strangers must not push paired computers out.
      auto oldest = seen_.end();
      for (auto e = seen_.begin(); e != seen_.end(); ++e)
        if (!routes_.pairedAt(e->first) && (oldest == seen_.end() || e->second->seen < oldest->second->seen))
          oldest = e;
      if (oldest == seen_.end()) return false;
      seen_.erase(oldest);
    }
    it = seen_.emplace(std::string(address), nullptr).first;
  }
  bool made = !it->second || it->second->token != token;
  bool back = !made && now - it->second->seen >= candidateGap;
  if (made)
    it->second =
        std::make_shared<candidate>(candidate{std::string(address), std::string(token), {}, {}, now});
  it->second->seen = now;
  return made || back;
}

std::vector<candidatePtr> candidateTable::fresh(clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<candidatePtr> out;
  for (const auto& [ip, c] : seen_)
    if (now - c->seen < candidateTTL) out.push_back(c);
  // std::map already orders by address text, byte-wise.
  if (now < membersUntil_) {
    std::set<std::string_view> beacons;
    for (const auto& c : out) beacons.insert(c->ip);
    for (const auto& m : members_)
      if (!beacons.contains(m->ip)) out.push_back(m);
  } else {
    members_.clear();
  }
  return out;
}

std::vector<std::string> candidateTable::heardSince(clock::time_point since) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [ip, c] : seen_)
    if (c->seen >= since) out.push_back(ip);
  return out;
}

std::optional<int64_t> candidateTable::beginQuery(clock::time_point now, clock::duration interval,
                                                  bool force) {
  std::lock_guard lock(mu_);
  if (paused_.load() || querying_ || (!force && now < nextQuery_)) return std::nullopt;
  nextQuery_ = now + interval;
  querying_ = true;
  return epoch_;
}

void candidateTable::abandonQuery(int64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch_ == epoch) querying_ = false;
}

std::vector<candidatePtr> candidateTable::membersAt(clock::time_point time) const {
  std::lock_guard lock(mu_);
  return time < membersUntil_ ? members_ : std::vector<candidatePtr>{};
}

void candidateTable::answer(int64_t epoch, std::vector<candidatePtr> members, clock::time_point until) {
  std::lock_guard lock(mu_);
  if (epoch_ != epoch) return;
  querying_ = false;
  if (paused_.load()) return;
  members_ = std::move(members);
  membersUntil_ = until;
}

void candidateTable::stop() {
  std::lock_guard lock(mu_);
  ++epoch_;
  seen_.clear();
  members_.clear();
  nextQuery_ = {};
  querying_ = false;
}

int64_t candidateTable::epoch() const {
  std::lock_guard lock(mu_);
  return epoch_;
}

bool candidateTable::querying() const {
  std::lock_guard lock(mu_);
  return querying_;
}

std::vector<candidatePtr> candidateTable::members() const {
  std::lock_guard lock(mu_);
  return members_;
}

clock::time_point candidateTable::membersUntil() const {
  std::lock_guard lock(mu_);
  return membersUntil_;
}

clock::time_point candidateTable::nextQuery() const {
  std::lock_guard lock(mu_);
  return nextQuery_;
}

candidatePtr candidateTable::heardAt(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(ip);
  return it == seen_.end() ? nullptr : it->second;
}

std::size_t candidateTable::size() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

void candidateTable::age(const std::string& ip, clock::duration by) {
  std::lock_guard lock(mu_);
  seen_.at(ip)->seen -= by;
}

}  // namespace ferrow
