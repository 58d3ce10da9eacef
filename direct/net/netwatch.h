#pragma once
// The kernel's link and IPv4 address events (rtnetlink), read as they happen: an adapter that
// goes down or an address that disappears ends the sessions that use it at once, and an adapter
// that comes up or an address that is added is announced at once, instead of at the next pass of
// the discovery loop.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"

namespace ferrow {

// What one batch of events means for the sessions and beacons.
struct netChange {
  std::vector<std::string>
      gone;            // dotted IPv4 addresses no longer usable: removed, or on an adapter now down
  bool fresh = false;  // an adapter came up or an address was added
  bool operator==(const netChange&) const = default;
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
