#pragma once
// The handshakes running now: their connections, the addresses being dialled and accepted from,
// the device keys between the trust decision and their session, and recent pairing prompts.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/tasks.h"

namespace ferrow {

// Handshakes in progress, counted apart for accepted connections and for our own dials, so that
// strangers' connections never hold back the reconnects of paired computers.
inline constexpr std::size_t handshakesMax = 12;
// Pending accepted handshakes one remote address may hold.
inline constexpr std::size_t pendingPerAddressMax = 2;
// Incoming new-pairing prompts: this many source addresses within promptWindow, one per address.
inline constexpr std::size_t promptAddressesMax = 4;
inline constexpr auto promptWindow = std::chrono::seconds(15);

// The outcome of the trust decision.
struct reservation {
  bool trusted = false;  // a saved computer reconnecting by itself: no question
  bool allowed = false;  // the handshake may go on; the key is then joining
};

class handshakeBook {
 public:
  explicit handshakeBook(std::atomic<bool>& paused) : paused_(paused) {}

  // Admits a handshake of an accepted connection c from address from (address empty), or of a
  // dial of address. Refused (nullopt) while paused, at handshakesMax of its kind, at
  // pendingPerAddressMax accepted ones from one address, or when address is dialled already.
  // Otherwise the epoch it started in.
  std::optional<int64_t> admit(const connPtr& c, const std::string& address, const std::string& from);
  // Takes back what admit recorded and closes c: its task could not start.
  void withdraw(const connPtr& c, const std::string& address, const std::string& from);
  // A dialled connection becomes pending; false (not recorded) when paused or stopped since epoch.
  bool hold(const connPtr& c, int64_t epoch);
  // The handshake ended: forgets what it recorded. The current epoch.
  int64_t end(const connPtr& c, const std::string& address, const std::string& from);
  // The trust decision's record: refused while paused or while key is joining already; trusted
  // goes on at once; anything else only when userRequested, and when accepted (not dialled) only
  // for a path address not prompted within promptWindow and while fewer than
  // promptAddressesMax were. Allowed makes key joining until leave(key).
  reservation reserve(const std::string& key, const std::string& path, bool trusted, bool dialled,
                      bool userRequested, clock::time_point now);
  void leave(const std::string& key);
  // Sync paused: raises the epoch and closes the pending connections, whose entries stay until
  // their tasks end them.
  void stop();

  int64_t epoch() const;
  // No dial, pending connection or joining key.
  bool idle() const;
  std::size_t dialling() const;
  std::size_t accepted() const;
  // For tests: replaces the addresses being dialled and those of accepted handshakes.
  void crowd(const std::vector<std::string>& dialling, const std::vector<std::string>& accepted);

 private:
  std::atomic<bool>& paused_;
  // Never held while taking another lock.
  mutable std::mutex mu_;
  std::set<connPtr> pending_;                          // connections whose handshake runs
  std::multiset<std::string> incoming_;                // remote addresses of accepted ones among them
  std::set<std::string> dialing_;                      // addresses being dialled
  std::set<std::string> joining_;                      // device keys between reservation and session
  std::map<std::string, clock::time_point> prompted_;  // incoming pairing prompts by address
  int64_t epoch_ = 0;                                  // raised by stop
};

}  // namespace ferrow
