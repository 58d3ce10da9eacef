/*
 * Encodes and decodes the route message, and holds the small decisions about addresses, route
 * classes and who races. A message is a two-byte length, low byte first, and four fields joined by
 * bars. readRoute checks the length before it reserves memory and leaves the field checks to
 * parseRouteText.
 */
#include "direct/route/message.h"

#include <algorithm>

#include "base/crypto.h"
#include "wire/frame.h"

namespace ferrow {

std::string routeBytes(const routeMessage& m) {
  std::string text = m.key + "|" + m.token + "|" + m.ticket + "|" + m.tags;
  std::string out;
  // A text of 300 bytes gives 0x2C, then 0x01; readRoute puts them together in the same order.
  out.push_back(static_cast<char>(text.size() & 0xFF));
  out.push_back(static_cast<char>(text.size() >> 8));
  return out + text;
}

std::optional<routeMessage> parseRouteText(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // An empty tags field passes, since zero is a multiple of the tag length; the three fields
  // before it must each pass hexKey.
  if (parts.size() != 4 || parts[3].size() % routeTagLength != 0) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!hexKey(parts[i])) return std::nullopt;
  return routeMessage{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                      std::string(parts[3])};
}

routeMessage readRoute(conn& c) {
  uint8_t len[2];
  c.readFull(len, 2);
  std::size_t n = len[0] | (std::size_t{len[1]} << 8);
  if (n < routeTextMin || n > routeTextMax) invalidData();
  std::string text(n, '\0');
  c.readFull(text.data(), n);
  auto m = parseRouteText(text);
  if (!m) invalidData();
  return *m;
}

std::vector<std::string> routeTags(std::string_view tags) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + routeTagLength <= tags.size(); i += routeTagLength)
    out.emplace_back(tags.substr(i, routeTagLength));
  return out;
}

std::vector<std::string> ownAddresses(std::span<const localPath> paths, std::string_view sessionLocalIP) {
  // A session over loopback offers just that address and ignores the paths.
  if (loopbackIP(sessionLocalIP)) return {std::string(sessionLocalIP)};
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (out.size() >= ownAddressesMax) break;
    // Several paths can share an IP; the first one keeps its place, and repeats do not count
    // towards the limit.
    if (std::find(out.begin(), out.end(), p.ip) == out.end()) out.push_back(p.ip);
  }
  return out;
}

routeClass classOf(std::string_view adapterKey, std::span<const std::string> verified,
                   std::span<const localPath> paths) {
  if (adapterKey == "lan") return classOnLAN;
  if (verified.empty()) return classNone;
  // Only the first verified address decides, so the order of verified matters.
  return onLAN(paths, verified.front()) ? classLAN : classRemote;
}

bool racesFirst(uint8_t own, uint8_t other, std::string_view ownKey, std::string_view otherKey) {
  // The higher class goes first and equal classes fall back to the smaller key. With different
  // keys, exactly one side gets true when both compare the same values.
  return own > other || (own == other && ownKey < otherKey);
}

bool raceNeeded(uint8_t own, uint8_t other) {
  // One side without a class still races as long as the other has one; a side already on
  // classOnLAN rules the race out.
  return own != classOnLAN && other != classOnLAN && !(own == classNone && other == classNone);
}

}  // namespace ferrow
