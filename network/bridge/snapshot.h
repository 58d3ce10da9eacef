#pragma once
// What the node's status means for the app: the notice state, the sign-in address it may open,
// and the other bridges on offer.
#include <optional>
#include <string>
#include <string_view>

#include "network/bridge/notice.h"
#include "network/node/overlay.h"

namespace ferrow::bridge {

// The overlay service's sign-in host; the app checks addresses against the same value.
inline constexpr std::string_view defaultLoginHost = "login.tailscale.com";
// Host names of bridge nodes begin with this (compared in lower case).
inline constexpr std::string_view bridgePrefix = "ferrow-";

// https, exactly loginHost (no port, no user part), a path under "/a/" that is longer than it.
bool trusted(std::string_view url, std::string_view loginHost);

std::string lowerHex(std::string_view bytes);

// Lower-case hex SHA-256 of "self/peer/user".
std::string deviceCode(const std::string& selfID, const std::string& peerID, int64_t user);

// The notice for a status (none: the query gave nothing yet).
notice snapshot(const std::optional<embedded::nodeStatus>& st, std::string_view loginHost);

}  // namespace ferrow::bridge
