#pragma once
// The node daemon the bridge runs: the user's own tailscaled, looked up the way the bridge's
// driver looks for it, so the panel can tell a missing installation before anything starts.
#include <filesystem>
#include <string>

namespace ferrow {

// The bridge runs the daemon named here instead of looking for one itself.
inline constexpr const char* daemonVariable = "FERROW_TAILSCALED";

// configured when it is an executable file; with configured empty, the first executable
// "tailscaled" in an absolute entry of path, then /usr/sbin/tailscaled, /usr/bin/tailscaled.
// Empty when there is none.
std::filesystem::path findDaemon(const std::filesystem::path& configured, const std::string& path);

}  // namespace ferrow
