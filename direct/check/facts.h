#pragma once
// What the system tells about the network in its own text forms: the sockets and routes in /proc,
// the neighbour table, and `ip route get`'s answer.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Inodes of the sockets in /proc/net/tcp (listening) or /proc/net/udp (bound) on the port.
std::vector<unsigned long> portSockets(std::string_view procNet, uint16_t port, bool tcp);

struct portHolder {
  pid_t pid = 0;
  std::string program;  // its /proc/PID/comm
};
// The process that has one of the sockets open, searched in proc (/proc); nullopt when none is
// seen (the socket belongs to another user's process that cannot be read, say).
std::optional<portHolder> socketHolder(const std::vector<unsigned long>& inodes,
                                       const std::filesystem::path& proc = "/proc");

// The answer of `ip route get ADDRESS`.
struct routeAnswer {
  std::string dev;  // the adapter the packet leaves by
  std::string via;  // the gateway; empty when the address is on the adapter's link
  std::string src;  // the own address it leaves from
};
// nullopt for an answer that names no adapter (no route: the program's error text).
std::optional<routeAnswer> parseRouteGet(std::string_view text);

// True when the neighbour table (/proc/net/arp) holds a complete entry for the address: it
// answered ARP.
bool arpAnswered(std::string_view procNetArp, std::string_view address);

// The gateway of the main table's default route in /proc/net/route; nullopt without one.
std::optional<std::string> defaultGateway(std::string_view procNetRoute);

}  // namespace ferrow
