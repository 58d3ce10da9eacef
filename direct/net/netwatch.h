#pragma once
// The kernel's link and IPv4 address events (rtnetlink), read as they happen: an adapter that
// goes down or an address that disappears ends the sessions that use it at once, and an adapter
// that comes up or an address that is added is announced at once, instead of at the next pass of
// the discovery loop.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"

namespace ferrow {

// What one batch of events means for the sessions and beacons.
struct netChange {
  // Dotted IPv4 addresses no longer usable: removed, or on an adapter now down.
  std::vector<std::string> gone;
  bool fresh = false;  // an adapter came up or an address was added
  bool woke = false;   // the computer woke from sleep (not from rtnetlink: wakeWatch)
  bool operator==(const netChange&) const = default;
};

// Sleep shows as CLOCK_BOOTTIME running ahead of CLOCK_MONOTONIC, which stops while the computer
// sleeps: a wake is seen without logind and its system bus, whose client (Qt DBus) only the
// desktop layer may use, and with any sleep, whoever started it.
struct wakeWatch {
  // True when the computer slept for at least `threshold` since the last call (the first call
  // only takes the clocks' difference).
  bool woke();

  static std::pair<clock::duration, clock::duration> systemClocks();  // boot time, monotonic
  std::function<std::pair<clock::duration, clock::duration>()> clocks = systemClocks;
  clock::duration threshold = std::chrono::seconds(2);

 private:
  std::optional<clock::duration> gap_;  // boot time minus monotonic at the last call
};

// The IPv4 addresses last seen on each interface, by interface index: what a link going down
// takes with it, since the kernel keeps the addresses of a downed adapter.
using addressBook = std::map<int, std::set<std::string>>;

// Reads one datagram of rtnetlink messages (RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR;
// others are skipped) and keeps `known` up to date. A truncated or malformed message ends the
// reading of its datagram; what came before it counts.
netChange parseNetlink(std::string_view datagram, addressBook& known);

// An rtnetlink socket subscribed to link and IPv4 address events.
class netWatch {
 public:
  // Subscribes and reads the current addresses; null where rtnetlink is unavailable.
  static std::unique_ptr<netWatch> open();
  ~netWatch();
  netWatch(const netWatch&) = delete;
  netWatch& operator=(const netWatch&) = delete;

  // The changes of the events that arrive within `wait`; empty when none did. An overrun of the
  // socket's buffer (events lost) counts as a fresh adapter and reads the addresses again.
  netChange next(clock::duration wait);

 private:
  explicit netWatch(int fd) : fd_(fd) {}
  bool dumpAddresses();

  int fd_;
  addressBook known_;
};

}  // namespace ferrow
