/*
 * Converts between dotted IPv4 text, four bytes in network order, a host-order integer and a
 * socket address. The predicates on text go through parseIPv4, so text it rejects is neither valid
 * nor loopback.
 */
#include "direct/net/ipv4.h"

#include <arpa/inet.h>

#include <cstring>

namespace ferrow {

std::optional<ipv4> parseIPv4(std::string_view text) {
  ipv4 out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. In "1234" the fourth digit stays
    // unread and then fails the check for a dot or for the end of the text.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    std::size_t digits = i - start;
    // A leading zero is not the canonical form ("01" is written "1").
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(part)] = static_cast<uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::string formatIPv4(const ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

uint32_t ipv4Value(const ipv4& a) {
  return uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | uint32_t{a[3]};
}

bool validIP(const ipv4& a) {
  return a[0] != 0 && a[0] < 224 && a[0] != 127;
}

bool validIP(std::string_view text) {
  auto a = parseIPv4(text);
  return a && validIP(*a);
}

bool loopbackIP(std::string_view text) {
  auto a = parseIPv4(text);
  return a && (*a)[0] == 127;
}

sockaddr_in sockAddr(const ipv4& a, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, a.data(), 4);
  return sa;
}

}  // namespace ferrow
