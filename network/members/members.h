#pragma once
// Peers reported by the command-line tools of other VPN products, turned into member hints:
// an overlay address, a cleaned display name and the tool that reported it.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::bridge {

// A tool's output is taken up to this size; longer output counts as none.
inline constexpr std::size_t statusLimit = 2 * 1024 * 1024;
// Entries one tool may contribute; further peers are dropped.
inline constexpr std::size_t sourceLimit = 256;
// Entries in the merged answer.
inline constexpr std::size_t membersLimit = 128;
// Code points kept of a tool's peer name.
inline constexpr std::size_t labelLimit = 48;

struct memberHint {
  std::string IP;      // dotted IPv4, never empty
  std::string Label;   // cleaned display name, may be empty
  std::string Source;  // "netbird", "easytier" or "wireguard"
  bool operator==(const memberHint&) const = default;
};

// The text forms of this computer's interface addresses.
using localSet = std::set<std::string, std::less<>>;

// Letters, numbers and " -_()." of the trimmed text, at most labelLimit of them, trimmed again.
std::string displayLabel(std::string_view text);

// The qualifying peers in one tool's output; nothing for unreadable output or an unknown source.
std::vector<memberHint> parseMembers(std::string_view source, std::string_view output, const localSet& local);

// One entry per address, addresses reported differently left out, sorted by Source, Label, IP
// and cut to membersLimit.
std::vector<memberHint> mergeMembers(const std::vector<std::vector<memberHint>>& lists);

// The answer of "--local-peers": one JSON array of {"IP","Label","Source"} objects, [] when empty.
std::string encodeMembers(const std::vector<memberHint>& hints);

}  // namespace ferrow::bridge
