#pragma once
// What the home page and the send commands make of the live sessions: whether a computer is
// connected, whether any can be sent to and take direct transfers, and the transfers page's text
// for an empty list.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/node.h"
#include "core/settings.h"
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

}  // namespace ferrow
