#pragma once
// Member hints: computers that the installed VPN tools (NetBird, EasyTier, WireGuard) report as
// their peers, learnt through the FerrowNetwork helper and offered as extra candidates. Unlike a
// beacon, a hint does not prove that Ferrow runs at the address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "direct/net/directnet.h"

namespace ferrow {

// The helper beside the app's executable and its one-shot mode.
inline constexpr std::string_view bridgeName = "FerrowNetwork";
inline constexpr std::string_view localPeersArg = "--local-peers";
// The helper's own query ends after about 3.75 s; this leaves it room.
inline constexpr std::chrono::milliseconds membersRunLimit{6000};
// Output beyond this is not an answer; the helper's own caps keep it far below.
inline constexpr std::size_t membersOutputMax = 128 * 1024;

// Hints considered per answer, and the longest label accepted, in code points.
inline constexpr std::size_t hintsMax = 128;
inline constexpr std::size_t hintLabelMax = 48;
// Automatic queries are at least this far apart; an answer stays valid this long.
inline constexpr auto membersInterval = std::chrono::seconds(30);
inline constexpr auto membersValid = std::chrono::seconds(46);

// One peer as the helper reports it.
struct memberHint {
  std::string IP;      // dotted IPv4
  std::string Label;   // the tool's cleaned name for the peer, may be empty
  std::string Source;  // the tool's key: "netbird", "easytier" or "wireguard"
  bool operator==(const memberHint&) const = default;
};

// The helper's answer: a JSON array of {"IP","Label","Source"} objects (keys in any letter case,
// unknown keys ignored); nullopt for anything else.
std::optional<std::vector<memberHint>> decodeMembers(std::string_view output);

// "FerrowNetwork" in the folder of the running executable; nullopt when that is unknown.
std::optional<std::filesystem::path> bridgePath();

// The app's environment without the variables that configure the helper's embedded node (names
// beginning with "TS_" or "TSNET_" in any letter case).
std::vector<std::string> bridgeEnvironment();

// Runs bridge "--local-peers" under limit and decodes its answer; no hints when it cannot start,
// fails, runs out of time, writes more than membersOutputMax or answers anything but hints.
std::vector<memberHint> readMembers(const std::filesystem::path& bridge,
                                    std::chrono::milliseconds limit = membersRunLimit);
// The same with the helper beside the executable.
std::vector<memberHint> readMembers();

// How a member query runs: the helper and the steady clock, or stand-ins in tests.
struct memberQuery {
  std::function<std::vector<memberHint>()> read = [] { return readMembers(); };
  std::function<clock::time_point()> now = [] { return clock::now(); };
};

// Starts a member query on one of d's tasks unless sync is paused, one is running, or (without
// force) the last one started less than membersInterval ago.
void refreshMembers(directNet& d, bool force, const memberQuery& query = {});

// Makes the acceptable hints of an answer d's members: the first hintsMax of them, with a valid
// address that is none of own, a label of at most hintLabelMax code points and one of the three
// sources. A record with the same address, provider and label that is still valid at time is
// kept, so a pointer held by an open dialog stays valid. Nothing when the candidate table's epoch
// moved on since the query began (sync was paused in between) or sync is paused.
void applyMembers(directNet& d, const std::vector<memberHint>& hints, const std::vector<std::string>& own,
                  int64_t epoch, clock::time_point time);

}  // namespace ferrow
