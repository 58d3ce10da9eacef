#pragma once
// The computer's own interface addresses and how their adapters are classed: an ordinary LAN
// adapter, a VPN tool's adapter, or some other tunnel.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "direct/net/ipv4.h"

namespace ferrow {

// One IPv4 address of a local interface, as the system lists it.
struct ifaceAddr {
  std::string name;  // interface name, for example eth0, wlp2s0, tun0, ztrf26s5jd
  bool up = false;
  bool multicast = false;
  ipv4 ip{};
  std::optional<ipv4> mask;  // none when the system gave no IPv4 netmask
};

// The IPv4 addresses of all interfaces in system order (getifaddrs).
result<std::vector<ifaceAddr>> systemInterfaces();

struct localPath {
  std::string ip;       // dotted, passes validIP
  std::string adapter;  // interface name
  std::string key;      // adapterKey of the name
  int prefix = 0;       // netmask prefix length; 0 when the mask is not contiguous

  // The network in prefix notation ("192.168.1.0/24"); empty when prefix is not 1..32.
  std::string subnet() const;
};

// Addresses of interfaces that are up and pass validIP, virtual adapters (non-empty key) first,
// system order within each group.
std::vector<localPath> localPaths(std::span<const ifaceAddr> ifaces);
std::vector<localPath> localPaths();

// Every valid IPv4 address of every interface, in system order.
std::vector<std::string> localIPs(std::span<const ifaceAddr> ifaces);
std::vector<std::string> localIPs();

// An ordinary LAN adapter's name: Ethernet or Wi-Fi in the classic or the systemd form (eth0,
// enp3s0, eno1, wlan0, wlp2s0). Bridges, veth and docker0 are not.
bool ordinaryAdapter(std::string_view name);

// True when address is reachable on the plain LAN: every own subnet of the longest prefix that
// contains it is on an ordinary adapter. An own address, /32 and unknown masks never count.
bool onLAN(std::span<const localPath> paths, std::string_view address);

// A network-tool key, "tunnel", or empty for an ordinary adapter.
std::string adapterKey(std::string_view name);

// True when discovery announces itself by multicast over this adapter.
bool multicastAdapter(std::string_view name);

// Connection class of a connection from local to remote: "lan", an adapter key, or empty when
// unknown or ambiguous.
std::string connectedAdapter(std::span<const localPath> paths, std::string_view local,
                             std::string_view remote);

// The IPv4 address of the add-device field ("192.168.1.20", " 192.168.1.20/24 "); empty when the
// text is not one.
std::string hostIPv4(std::string_view text);

// The directed broadcast address of an interface address that gets a broadcast beacon: a valid
// IPv4 address with a mask whose first byte is not 0 and whose last byte is below 254 (prefixes
// 1 to 30).
std::optional<ipv4> broadcastAddress(const ifaceAddr& a);

}  // namespace ferrow
