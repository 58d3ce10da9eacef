#pragma once
// The route message each side sends right after the start marker: its device key, discovery
// token, a fresh ticket for the path trials, and its own addresses as tags the other side can test
// addresses it knows against but cannot read addresses out of.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "direct/net/adapters.h"

namespace ferrow {

// Length of the text after the 2-byte length: three 64-character keys, three separators and 0 to
// 24 tags of 24 characters.
inline constexpr std::size_t routeTextMin = 195;
inline constexpr std::size_t routeTextMax = 771;
inline constexpr std::size_t routeTagLength = 24;
inline constexpr std::size_t ownAddressesMax = 24;

struct routeMessage {
  std::string key;     // device key
  std::string token;   // discovery token
  std::string ticket;  // for the path trials of this selection
  std::string tags;    // address tags concatenated
};

// The length and the text, ready for one write. The caller keeps the fields well formed.
std::string routeBytes(const routeMessage& m);
// The text's fields when it is a well-formed route message: four fields joined by "|", the first
// three 64 upper-case hexadecimal characters, the fourth a multiple of routeTagLength long.
std::optional<routeMessage> parseRouteText(std::string_view text);
// Reads one route message; invalidData on a length outside the limits or a malformed text.
routeMessage readRoute(conn& c);

// The fourth field cut into its tags.
std::vector<std::string> routeTags(std::string_view tags);

// The own addresses to tag: the paths in order without repeats, at most ownAddressesMax; a
// session on a loopback address tags only that address.
std::vector<std::string> ownAddresses(std::span<const localPath> paths, std::string_view sessionLocalIP);

// How promising a side's candidates are, as the class byte says.
enum routeClass : uint8_t {
  classNone = 0,     // no verified candidate address
  classRemote = 1,   // verified candidates, the first not on the LAN
  classLAN = 2,      // verified candidates, the first on the LAN
  classOnLAN = 3,    // the session already runs over the LAN
  classHighest = 3,  // a byte above is a protocol error
};
routeClass classOf(std::string_view adapterKey, std::span<const std::string> verified,
                   std::span<const localPath> paths);

// Exactly one side races: the one with the greater class, or on equal classes the smaller key.
bool racesFirst(uint8_t own, uint8_t other, std::string_view ownKey, std::string_view otherKey);
// No race when either side already runs over the LAN or neither has a candidate.
bool raceNeeded(uint8_t own, uint8_t other);

}  // namespace ferrow
