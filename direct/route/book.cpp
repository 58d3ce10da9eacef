/*
 * Keeps the paired computers' addresses and the open route tickets in maps behind one mutex.
 * Lookups return copies, so callers work on them without the lock and don't see later changes.
 * Only remember writes to disk; tickets stay in memory.
 */
#include "direct/route/book.h"

#include <algorithm>

#include "base/files.h"
#include "direct/net/ipv4.h"

namespace ferrow {

void routeBook::load(savedMap saved, routeMap routes) {
  std::lock_guard lock(mu_);
  saved_ = std::move(saved);
  routes_ = std::move(routes);
}

bool routeBook::remember(const std::string& key, const std::string& address,
                         const std::vector<std::string>& alternates, const std::string& path,
                         const std::string& group) {
  std::lock_guard lock(mu_);
  saved_[key] = address;
  std::vector<std::string> old;
  // The old list leaves the map first, so an address of "-" or an empty result leaves the key
  // without an entry, and its former alternates are gone.
  if (auto it = routes_.find(key); it != routes_.end()) {
    old = std::move(it->second);
    routes_.erase(it);
  }
  if (address != "-") {
    std::vector<std::string> list;
    // Earlier entries win when altMax is reached. With address A, alternates A, B and old entries
    // B, C, all valid, the list becomes B, C: A is the main address and the second B a repeat.
    auto take = [&](const std::vector<std::string>& from) {
      for (const auto& a : from)
        if (list.size() < altMax && a != address && validIP(a) &&
            std::find(list.begin(), list.end(), a) == list.end())
          list.push_back(a);
    };
    take(alternates);
    take(old);
    if (!list.empty()) routes_[key] = std::move(list);
  }
  return static_cast<bool>(desktopWrite(path, encodeTrust(group, saved_, routes_)));
}

bool routeBook::paired(const std::string& key) const {
  std::lock_guard lock(mu_);
  return saved_.contains(key);
}

// A computer saved as "-" can match only through its alternates, and remember leaves it none.
bool routeBook::pairedAt(const std::string& ip) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, at] : saved_)
    if (at == ip) return true;
  for (const auto& [key, list] : routes_)
    if (std::find(list.begin(), list.end(), ip) != list.end()) return true;
  return false;
}

savedMap routeBook::pairs() const {
  std::lock_guard lock(mu_);
  return saved_;
}

routeMap routeBook::alternates() const {
  std::lock_guard lock(mu_);
  return routes_;
}

std::vector<std::string> routeBook::alternatesOf(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = routes_.find(key);
  return it == routes_.end() ? std::vector<std::string>{} : it->second;
}

// Opening a ticket that is already open replaces its attempt.
void routeBook::openTicket(const std::string& ticket, std::shared_ptr<routeAttempt> attempt) {
  std::lock_guard lock(mu_);
  tickets_[ticket] = std::move(attempt);
}

void routeBook::closeTicket(const std::string& ticket) {
  std::lock_guard lock(mu_);
  tickets_.erase(ticket);
}

// Null for a ticket that isn't open. The shared pointer keeps the attempt alive for the caller
// even if closeTicket runs meanwhile.
std::shared_ptr<routeAttempt> routeBook::attempt(std::string_view ticket) const {
  std::lock_guard lock(mu_);
  auto it = tickets_.find(ticket);
  return it == tickets_.end() ? nullptr : it->second;
}

std::size_t routeBook::openTickets() const {
  std::lock_guard lock(mu_);
  return tickets_.size();
}

}  // namespace ferrow
