#pragma once
// Which program holds a local port, as /proc tells it: for the message that the app's own port is
// taken.
#include <cstdint>
#include <filesystem>
#include <string>

namespace ferrow {

// The name (comm) of a process holding port: a TCP listener, or a UDP socket bound to it, on any
// IPv4 or IPv6 address. Empty when /proc does not tell (another user's process, no such socket).
std::string portHolder(uint16_t port, bool udp, const std::filesystem::path& proc = "/proc");

}  // namespace ferrow
