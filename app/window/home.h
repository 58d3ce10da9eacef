#pragma once
// What the home page and the send commands make of the live sessions: whether a computer is
// connected, whether any can be sent to and take direct transfers, and the transfers page's text
// for an empty list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.h"
#include "core/settings.h"
#include "direct/net/adapters.h"
#include "session/peer.h"

namespace ferrow {

// What the home page needs to know about one session.
struct sessionFacts {
  bool ready = false;
  const node* remote = nullptr;
  bool parcelCapable = false;  // the hello agreed on direct send
};

struct homeFlags {
  bool connected = false;  // some session is ready
  bool send = false;       // some ready, sendable session can take parcels
  bool offer = false;      // some ready session may be sent to
};

// All false while paused.
homeFlags homeActions(const desktopSettings& s, std::span<const sessionFacts> sessions, bool paused);
// The same for the live sessions.
homeFlags homeActions(const desktopSettings& s, const std::vector<std::shared_ptr<peer>>& live, bool paused);
std::string emptyText(const homeFlags& h);

// What shows a connected computer's path on the connections page and in the device dialog.
struct pathFacts {
  std::string route;    // the route's text ("局域网", "系统 Tailscale"…)
  std::string adapter;  // the interface the connection leaves by; empty when not known
  std::optional<std::chrono::microseconds> roundTrip;
  int64_t speed = 0;  // bytes per second of the last transfer; 0: none yet
};
pathFacts pathOf(const peer& p, const std::vector<localPath>& local);
// "局域网 · eth0 · 0.4 ms · 112.00 MiB/s" (with sep between the parts), each part left out while
// unknown.
std::string pathText(const pathFacts& f, std::string_view sep = " · ");

}  // namespace ferrow
