/*
 * Keeps the limits and the state of handshakes under one mutex: addresses being dialled, sources
 * of accepted connections, open connections and keys being joined. A successful admit takes a
 * place, which withdraw or end gives back. It also returns the epoch, by which hold can tell
 * whether stop ran in between. reserve and leave bracket the joining of one key.
 */
#include "direct/pairing/book.h"

namespace ferrow {

std::optional<int64_t> handshakeBook::admit(const connPtr& c, const std::string& address,
                                            const std::string& from) {
  bool accepted = address.empty() && c;
  std::lock_guard lock(mu_);
  // Accepted connections are limited in total and per source, dialled ones in total and to one per
  // address.
  bool refused =
      paused_.load() ||
      (accepted ? incoming_.size() >= handshakesMax || incoming_.count(from) >= pendingPerAddressMax
                : dialing_.size() >= handshakesMax || dialing_.contains(address));
  if (refused) return std::nullopt;
  if (!address.empty()) {
    dialing_.insert(address);
  } else if (c) {
    pending_.insert(c);
    incoming_.insert(from);
  }
  return epoch_;
}

void handshakeBook::withdraw(const connPtr& c, const std::string& address, const std::string& from) {
  bool accepted = address.empty() && c;
  std::lock_guard lock(mu_);
  dialing_.erase(address);
  if (c) {
    pending_.erase(c);
    c->close();
  }
  // Erasing by iterator removes one entry; erasing by value would free the places of other
  // connections from the same source. The entry must exist, so this may only follow a successful
  // admit with the same arguments.
  if (accepted) incoming_.erase(incoming_.find(from));
}

bool handshakeBook::hold(const connPtr& c, int64_t epoch) {
  std::lock_guard lock(mu_);
  // If admit returned 4 and stop has since raised the epoch to 5, the connection is refused here.
  if (epoch_ != epoch || paused_.load()) return false;
  pending_.insert(c);
  return true;
}

int64_t handshakeBook::end(const connPtr& c, const std::string& address, const std::string& from) {
  std::lock_guard lock(mu_);
  if (c) pending_.erase(c);
  if (!address.empty()) {
    dialing_.erase(address);
  } else if (auto it = incoming_.find(from); it != incoming_.end()) {
    incoming_.erase(it);
  }
  return epoch_;
}

reservation handshakeBook::reserve(const std::string& key, const std::string& path, bool trusted,
                                   bool dialled, bool userRequested, clock::time_point now) {
  std::lock_guard lock(mu_);
  if (joining_.contains(key) || paused_.load()) return {};
  if (!trusted) {
    // An unknown computer cannot connect by itself.
    if (!userRequested) return {};
    if (!dialled) {
      // Expired entries go first, so they neither block their path nor use up the limit. leave
      // does not remove an entry, so a path stays blocked for the whole window even when its join
      // ends early.
      std::erase_if(prompted_, [&](const auto& e) { return now - e.second > promptWindow; });
      if (prompted_.contains(path) || prompted_.size() >= promptAddressesMax) return {};
      prompted_[path] = now;
    }
  }
  joining_.insert(key);
  return {trusted, true};
}

void handshakeBook::leave(const std::string& key) {
  std::lock_guard lock(mu_);
  joining_.erase(key);
}

void handshakeBook::stop() {
  std::lock_guard lock(mu_);
  // Raised under the same lock that guards pending_: a connection is either listed and closed
  // here, or reaches hold later with an old epoch and is refused.
  ++epoch_;
  for (const auto& c : pending_) c->close();
}

int64_t handshakeBook::epoch() const {
  std::lock_guard lock(mu_);
  return epoch_;
}

bool handshakeBook::idle() const {
  std::lock_guard lock(mu_);
  return dialing_.empty() && pending_.empty() && joining_.empty();
}

std::size_t handshakeBook::dialling() const {
  std::lock_guard lock(mu_);
  return dialing_.size();
}

std::size_t handshakeBook::accepted() const {
  std::lock_guard lock(mu_);
  return incoming_.size();
}

void handshakeBook::crowd(const std::vector<std::string>& dialling,
                          const std::vector<std::string>& accepted) {
  std::lock_guard lock(mu_);
  dialing_ = {dialling.begin(), dialling.end()};
  incoming_ = {accepted.begin(), accepted.end()};
}

}  // namespace ferrow
