#pragma once
// The bridge's transport over the overlay node: listening and dialling on the tailnet, with
// both ends checked by who-is to be exactly the node and user the caller allows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "network/node/overlay.h"

namespace ferrow::embedded {

// The refusal error: internal, never shown to the user.
inline constexpr std::string_view refusalText = "未确认设备或连接已失效";
// The bridge's tailnet port (TCP over IPv4).
inline constexpr uint16_t bridgePort = 39482;

struct Peer {
  std::string ID;    // stable node identifier
  int64_t User = 0;  // owner; 0 means unknown
  bool operator==(const Peer&) const = default;
};

// True for dotted IPv4 text inside 100.64.0.0/10.
bool overlayAddress(std::string_view ip);
// The first overlay address of a peer record; empty when there is none.
std::string ipv4(const peerStatus& p);

using allowedPredicate = std::function<bool(const std::string& id, int64_t user)>;

struct Transport {
  overlayNode* network = nullptr;  // also the identity (status and who-is)
  allowedPredicate allowed;

  struct accepted {
    connection conn;
    Peer peer;
  };
  outcome<Peer> Check(const context& ctx, connection& c) const;
  outcome<connection> Dial(const context& ctx, const std::string& id, int64_t user) const;
};

struct Listener {
  std::unique_ptr<overlayListener> raw;
  const Transport* transport = nullptr;

  outcome<Transport::accepted> Accept(const context& ctx);
  // A failure with nodeEnded: inbound could not be closed again and the node is gone.
  outcome<> Close();
};

outcome<Transport> Bind(overlayNode* server, const nodeSettings& settings, allowedPredicate allowed,
                        const context& ctx);
outcome<Listener> Listen(const Transport& t);

}  // namespace ferrow::embedded
