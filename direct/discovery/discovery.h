#pragma once
// Discovery on the LAN and on virtual adapters: the beacon every computer sends each pass, the
// candidate table it fills, and the multicast announcement on VPN adapters.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "direct/net/directnet.h"
#include "direct/net/ipv4.h"
#include "direct/net/udp.h"

namespace ferrow {

// A beacon is one datagram of exactly beaconSize bytes: beaconMagic (directnet.h) and the sender's
// discovery token as 64 upper-case hexadecimal characters.
inline constexpr std::size_t beaconSize = 68;
// Datagrams are read into a buffer of this size; anything longer arrives cut and is dropped.
inline constexpr std::size_t datagramBuffer = 128;

inline constexpr ipv4 multicastGroup{239, 255, 81, 77};
inline constexpr int multicastTTL = 1;

// The token of a well-formed beacon; nullopt for anything else.
std::optional<std::string_view> beaconToken(std::string_view datagram);

// The announcement state of one loop task: the memberships of the group made on its socket.
struct multicastScope {
  std::shared_ptr<udpSocket> socket;
  std::set<ipv4> joined;  // local addresses on which socket joined the group

  // Sends one multicast beacon per address of an up, multicast-capable VPN adapter of d's
  // interfaces, joining the group on new addresses and leaving it on vanished ones.
  void announce(directNet& d, const std::shared_ptr<udpSocket>& s, std::string_view beacon);
};

}  // namespace ferrow
