#pragma once
// Inbound tailnet connections as the daemon forwards them to a loopback port: a PROXY protocol
// (version 1) line naming the real tailnet source, sent by a socket that must be the daemon's.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/io/socket.h"

namespace ferrow::embedded {

// The longest version-1 line, CR LF included.
inline constexpr std::size_t proxyLineLimit = 107;
inline constexpr auto proxyLineWait = std::chrono::seconds(2);

// "PROXY TCP4 src dst sport dport\r\n" → "src:sport"; nullopt for anything else.
std::optional<std::string> parseProxyLine(std::string_view line);

// Reads the line off c (and nothing after it) and sets c.remote to the source it names.
outcome<> takeProxyHeader(connection& c, const context& ctx);

// The owner of the TCP socket 127.0.0.1:from that is connected to 127.0.0.1:to, from the
// kernel's socket table; nullopt when not found.
std::optional<uid_t> loopbackOwner(uint16_t from, uint16_t to);

// The port of an "address:port" text; 0 when there is none.
uint16_t portOf(std::string_view address);

}  // namespace ferrow::embedded
