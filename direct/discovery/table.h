#pragma once
// The computers discovery has heard of: beacon senders by address, and the peers the VPN tools
// reported in the last member query, with that query's bookkeeping.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "direct/net/candidate.h"
#include "direct/route/book.h"

namespace ferrow {

// Computers kept in the table, and how long one stays after its last beacon.
inline constexpr std::size_t candidateMax = 64;
inline constexpr auto candidateTTL = std::chrono::seconds(16);
// Beacons come every 4 s: a computer not heard for this long was out of reach.
inline constexpr auto candidateGap = std::chrono::seconds(10);

class candidateTable {
 public:
  // routes tells which addresses paired computers use; paused is the app's sync pause.
  candidateTable(const routeBook& routes, std::atomic<bool>& paused) : routes_(routes), paused_(paused) {}

  // A beacon with token from address at now. A full table makes room by dropping the least
  // recently heard entry at an address no paired computer uses; without one the beacon is lost.
  // A new token at a known address is a restarted computer: a new record, so that a pointer to
  // the old one is no longer offered. True when a new record was made, or the computer was not
  // heard for candidateGap: it has just come (back) within reach.
  bool hear(std::string_view address, std::string_view token, clock::time_point now);
  // Fresh beacon senders by address (byte-wise), then the members while valid; expired members
  // are forgotten.
  std::vector<candidatePtr> fresh(clock::time_point now = clock::now());
  // The addresses whose last beacon arrived at since or later, byte-wise.
  std::vector<std::string> heardSince(clock::time_point since) const;

  // Begins a member query at now unless sync is paused, one is running, or (without force) the
  // last one began less than interval ago. The epoch it began in.
  std::optional<int64_t> beginQuery(clock::time_point now, clock::duration interval, bool force);
  // The query of epoch could not start.
  void abandonQuery(int64_t epoch);
  // The members still valid at time.
  std::vector<candidatePtr> membersAt(clock::time_point time) const;
  // The answer of the query of epoch: ends it and, unless sync is paused, makes members the
  // members until until. Nothing when the epoch moved on since (sync was paused in between).
  void answer(int64_t epoch, std::vector<candidatePtr> members, clock::time_point until);

  // Sync paused: forgets the beacon senders and members, ends the running query and lets the
  // next one begin at once; answers of queries begun before are dropped.
  void stop();

  // Raised by stop.
  int64_t epoch() const;
  // A member query is running.
  bool querying() const;
  // The members as last answered, valid or not, and until when they are valid.
  std::vector<candidatePtr> members() const;
  clock::time_point membersUntil() const;
  // The earliest next automatic member query.
  clock::time_point nextQuery() const;
  // The beacon sender's record at ip, or null; how many there are.
  candidatePtr heardAt(const std::string& ip) const;
  std::size_t size() const;
  // For tests: moves the last beacon at ip into the past by by.
  void age(const std::string& ip, clock::duration by);

 private:
  const routeBook& routes_;
  std::atomic<bool>& paused_;
  // Guards the fields below and the seen time of the records in seen_; the route book's lock is
  // taken under it (and is taken last); never held across I/O.
  mutable std::mutex mu_;
  std::map<std::string, candidatePtr> seen_;  // beacon senders by address; at most candidateMax
  std::vector<candidatePtr> members_;         // peers reported by VPN tools
  clock::time_point membersUntil_{};          // members are valid until then
  clock::time_point nextQuery_{};             // earliest next automatic member query
  bool querying_ = false;                     // a member query is running
  int64_t epoch_ = 0;                         // raised by stop
};

}  // namespace ferrow
