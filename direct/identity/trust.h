#pragma once
// The trust store "direct-peers.dat": the group line, then one device line per paired computer
// ("KEY address" or "KEY -") and "alt KEY ip…" lines with the other addresses it was seen at.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

inline constexpr std::string_view trustFile = "direct-peers.dat";
// Device and alternate lines are under 140 bytes each: 1 MiB holds thousands of pairings.
inline constexpr std::size_t trustFileMax = 1 << 20;
// Alternate addresses kept per paired computer.
inline constexpr std::size_t altMax = 4;

using savedMap = std::map<std::string, std::string>;               // device key → address or "-"
using routeMap = std::map<std::string, std::vector<std::string>>;  // device key → alternates

struct trustStore {
  savedMap saved;
  routeMap routes;
};

// digest("QM4/peers/" + sync code): the first line of the file.
std::string groupLine(std::string_view code);

// The four-digit code whose group line this is, when it is one: there are only 10,000 of them.
std::optional<std::string> codeOfGroupLine(std::string_view group);

// The pairings of a file's content under the group line group. A wrong first line gives an empty store; every
// line that does not follow the format is skipped on its own; an "alt" line counts only after its
// device line.
trustStore parseTrust(std::string_view content, std::string_view group);

// The file's content: the group line, the device lines, then the alternate lines of keys that have any.
std::string encodeTrust(std::string_view group, const savedMap& saved, const routeMap& routes);

}  // namespace ferrow
