/*
 * Reads the computer's IPv4 interface addresses from the system and decides what kind of adapter
 * carries each of them. The data flows one way: systemInterfaces copies the system's list,
 * localPaths filters it and adds a key and a prefix length to each address, and onLAN and
 * connectedAdapter answer questions from those paths. The overloads that take a span work on the
 * caller's data alone; the ones without arguments read the system anew and turn a failure into an
 * empty list.
 */
#include "direct/net/adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <re2/re2.h>

#include "core/node.h"
#include "core/tools.h"

namespace ferrow {

namespace {
int prefixOf(const ipv4& mask) {
  uint32_t m = ipv4Value(mask);
  int ones = 0;
  while (ones < 32 && (m & (0x80000000u >> ones))) ++ones;
  // A one-bit after the first zero-bit: not a contiguous mask.
  if (ones < 32 && (m << ones) != 0) return 0;
  return ones;
}

// For 24, 0xFFFFFFFF >> 24 is 0xFF and its complement 0xFFFFFF00. Prefixes of 32 and more are
// answered first because shifting a 32-bit value by 32 is undefined.
uint32_t maskBits(int prefix) {
  return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 names pass through as they
// are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool lowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// prefix followed by one or more characters that pass rest.
bool namedLike(std::string_view name, std::string_view prefix, bool (*rest)(char)) {
  // The size must be strictly greater: all_of is true for an empty range, so "zt" alone would
  // otherwise pass.
  return name.size() > prefix.size() && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), rest);
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// ZeroTier names its Linux adapters "zt" and a mix of letters and digits derived from the network.
bool zeroTierName(std::string_view lowered) {
  return namedLike(lowered, "zt", lowerAlnum);
}
}  // namespace

result<std::vector<ifaceAddr>> systemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    // errno is saved at once, since building the message may change it.
    int e = errno;
    return error::sys(std::string("getifaddrs: ") + std::strerror(e), e);
  }
  std::vector<ifaceAddr> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test comes before the family is
    // read. An interface with two IPv4 addresses gives two entries.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    ifaceAddr a;
    // Copied into a string, because the list that owns the characters is freed before the return.
    a.name = i->ifa_name;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    // sin_addr is in network byte order, so the copied bytes stand in the order of the dotted
    // form.
    std::memcpy(a.ip.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET) {
      ipv4 m;
      std::memcpy(m.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
      a.mask = m;
    }
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

std::string localPath::subnet() const {
  auto a = parseIPv4(ip);
  if (!a || prefix < 1 || prefix > 32) return {};
  uint32_t net = ipv4Value(*a) & maskBits(prefix);
  ipv4 n{static_cast<uint8_t>(net >> 24), static_cast<uint8_t>(net >> 16), static_cast<uint8_t>(net >> 8),
         static_cast<uint8_t>(net)};
  return formatIPv4(n) + "/" + std::to_string(prefix);
}

std::vector<localPath> localPaths(std::span<const ifaceAddr> ifaces) {
  std::vector<localPath> out;
  for (const auto& a : ifaces) {
    if (!a.up || !validIP(a.ip)) continue;
    // A missing mask and a non-contiguous one both become prefix 0, which onLAN skips.
    out.push_back({formatIPv4(a.ip), a.name, adapterKey(a.name), a.mask ? prefixOf(*a.mask) : 0});
  }
  std::stable_partition(out.begin(), out.end(), [](const localPath& p) { return !p.key.empty(); });
  return out;
}

std::vector<localPath> localPaths() {
  auto ifaces = systemInterfaces();
  return ifaces ? localPaths(*ifaces) : std::vector<localPath>{};
}

// Unlike localPaths, this keeps the addresses of interfaces that are down.
std::vector<std::string> localIPs(std::span<const ifaceAddr> ifaces) {
  std::vector<std::string> out;
  for (const auto& a : ifaces)
    if (validIP(a.ip)) out.push_back(formatIPv4(a.ip));
  return out;
}

std::vector<std::string> localIPs() {
  auto ifaces = systemInterfaces();
  return ifaces ? localIPs(*ifaces) : std::vector<std::string>{};
}

bool ordinaryAdapter(std::string_view name) {
  return namedLike(name, "eth", digit) || namedLike(name, "en", lowerAlnum) ||
         namedLike(name, "wl", lowerAlnum);
}

bool onLAN(std::span<const localPath> paths, std::string_view address) {
  auto remote = parseIPv4(address);
  if (!remote) return false;
  int best = 0;
  bool result = false;
  for (const auto& p : paths) {
    // An own address is skipped only on the path that holds it; another path whose subnet contains
    // it can still decide. A path with a shorter prefix than the best so far has no say.
    if (p.prefix == 0 || p.prefix >= 32 || p.prefix < best || p.ip == address) continue;
    auto own = parseIPv4(p.ip);
    // The XOR leaves the bits in which the two addresses differ, and the mask drops those of the
    // host part.
    if (!own || ((ipv4Value(*own) ^ ipv4Value(*remote)) & maskBits(p.prefix)) != 0) continue;
    bool ordinary = p.key.empty() && ordinaryAdapter(p.adapter);
    result = p.prefix == best ? result && ordinary : ordinary;
    best = p.prefix;
  }
  return result;
}

std::string adapterKey(std::string_view name) {
  std::string lowered = lower(name);
  for (const auto& tool : networkTools()) {
    // Tested inside the loop, so a tool listed earlier wins if its pattern matches the name.
    if (tool.Key == "zerotier" && zeroTierName(lowered)) return tool.Key;
    for (const auto& re : tool.matches)
      if (re2::RE2::PartialMatch(lowered, *re)) return tool.Key;
  }
  // The word must not touch a letter or digit before it or a letter after it: "tap12" and "my-vpn"
  // match, "tunnel0" does not.
  static const re2::RE2 tunnel("(^|[^a-z0-9])(utun|wintun|tun|tap|vpn|wg)([^a-z]|$)");
  return re2::RE2::PartialMatch(lowered, tunnel) ? "tunnel" : "";
}

bool multicastAdapter(std::string_view name) {
  static const std::set<std::string, std::less<>> keys{
      "n2n", "oray", "tinc", "radmin", "hamachi", "openvpn", "easytier", "zerotier", "softether"};
  // ZeroTier's zt… adapters have the key "zerotier" already.
  return keys.contains(adapterKey(name)) || namedLike(name, "tap", digit);
}

std::string connectedAdapter(std::span<const localPath> paths, std::string_view local,
                             std::string_view remote) {
  const localPath* first = nullptr;
  bool same = true;
  for (const auto& p : paths) {
    if (p.ip != local) continue;
    // Each path is asked alone, so another adapter with the same local address cannot overrule an
    // ordinary one.
    if (onLAN(std::span(&p, 1), remote)) return "lan";
    if (!first)
      first = &p;
    else if (p.key != first->key)
      same = false;
  }
  return first && same ? first->key : "";
}

std::string hostIPv4(std::string_view text) {
  std::string_view t = trimSpace(text);
  std::size_t slash = t.find('/');
  std::string_view host = t.substr(0, slash);
  if (!validIP(host)) return {};
  if (slash != std::string_view::npos) {
    std::string_view bits = t.substr(slash + 1);
    // At most two characters, all digits, so stoi below can neither throw nor overflow.
    bool digits = !bits.empty() && bits.size() <= 2 && std::all_of(bits.begin(), bits.end(), digit);
    // Exactly the forms 0..32: no leading zero on two digits.
    if (!digits || (bits.size() == 2 && (bits[0] == '0' || std::stoi(std::string(bits)) > 32))) return {};
  }
  return std::string(host);
}

std::optional<ipv4> broadcastAddress(const ifaceAddr& a) {
  if (!validIP(a.ip) || !a.mask || (*a.mask)[0] == 0 || (*a.mask)[3] >= 254) return std::nullopt;
  ipv4 b;
  // Sets every host bit: 5 | ~252 is 7 in the last byte. The operands are promoted to int, hence
  // the cast.
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(a.ip[i] | ~(*a.mask)[i]);
  return b;
}

}  // namespace ferrow
