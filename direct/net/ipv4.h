#pragma once
// Dotted IPv4 text as direct networking accepts it, and the 4-byte form used with sockets.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

// Bytes in network order: a[0] is the first octet.
using ipv4 = std::array<uint8_t, 4>;

// The socket address of a, port in host order.
sockaddr_in sockAddr(const ipv4& a, uint16_t port);

// The address when text is its canonical dotted form (four decimal octets, no leading zeros, no
// spaces); nullopt otherwise.
std::optional<ipv4> parseIPv4(std::string_view text);
std::string formatIPv4(const ipv4& a);
// The 32-bit value in host order, for masking.
uint32_t ipv4Value(const ipv4& a);

// True for an acceptable unicast address: canonical dotted IPv4, first octet neither 0 nor 224 or
// above, not loopback (127.0.0.0/8). Private, public and link-local addresses pass.
bool validIP(std::string_view text);
bool validIP(const ipv4& a);

// True for any address of 127.0.0.0/8 in canonical form.
bool loopbackIP(std::string_view text);

}  // namespace ferrow
