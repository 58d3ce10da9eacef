#include "network/members/address.h"

#include <arpa/inet.h>

namespace ferrow::bridge {

namespace {
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number of at most three digits without a leading zero (except "0" itself).
std::optional<int> smallNumber(std::string_view s) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool inside(uint32_t a, uint32_t net, int bits) {
  return (a >> (32 - bits)) == (net >> (32 - bits));
}

constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}
}  // namespace

std::optional<uint32_t> parseIPv4(std::string_view text) {
  uint32_t addr = 0;
  for (int field = 0; field < 4; ++field) {
    std::size_t dot = text.find('.');
    bool last = field == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto v = smallNumber(text.substr(0, dot));
    if (!v || *v > 255) return std::nullopt;
    addr = addr << 8 | static_cast<uint32_t>(*v);
    if (!last) text.remove_prefix(dot + 1);
  }
  return addr;
}

std::optional<addressPrefix> parsePrefix(std::string_view text) {
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = text.substr(0, slash);
  auto bits = smallNumber(text.substr(slash + 1));
  if (!bits) return std::nullopt;
  addressPrefix p;
  p.bits = *bits;
  if (addr.find(':') == std::string_view::npos) {
    auto a = parseIPv4(addr);
    if (!a || p.bits > 32) return std::nullopt;
    p.v4 = true;
    p.ipv4 = *a;
    return p;
  }
  // inet_pton refuses zones ("%eth0"), which a prefix may not carry anyway.
  in6_addr six;
  if (p.bits > 128 || ::inet_pton(AF_INET6, std::string(addr).c_str(), &six) != 1) return std::nullopt;
  return p;
}

std::string privateHost(std::string_view text) {
  std::string_view host = text;
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    if (!parsePrefix(text)) return {};
    host = text.substr(0, slash);
  }
  auto a = parseIPv4(host);
  if (!a) return {};
  bool overlay = inside(*a, v4(10, 0, 0, 0), 8) || inside(*a, v4(172, 16, 0, 0), 12) ||
                 inside(*a, v4(192, 168, 0, 0), 16) || inside(*a, v4(100, 64, 0, 0), 10);
  return overlay ? std::string(host) : std::string();
}

}  // namespace ferrow::bridge
