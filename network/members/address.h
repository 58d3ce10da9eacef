#pragma once
// Address texts as the VPN tools print them: strict dotted IPv4, address prefixes, and the
// private and carrier-grade ranges that overlay networks hand out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow::bridge {

// Four decimal fields 0-255 without leading zeros, nothing around them.
std::optional<uint32_t> parseIPv4(std::string_view text);

// "address/bits" with an IPv4 or IPv6 address (no zone) and a length without sign or leading
// zeros, at most 32 or 128.
struct addressPrefix {
  bool v4 = false;
  uint32_t ipv4 = 0;  // only for v4
  int bits = 0;
};
std::optional<addressPrefix> parsePrefix(std::string_view text);

// The IPv4 address of text (a prefix counts by its address) when it lies in 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16 or 100.64.0.0/10; otherwise empty.
std::string privateHost(std::string_view text);

}  // namespace ferrow::bridge
