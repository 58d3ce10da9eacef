/*
 * Finds the tailscaled program by checking candidates on disk, without running any of them.
 */
#include "remote/daemon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace ferrow {
namespace {

// stat follows symbolic links, so a link to an executable file passes, while a folder fails even
// with its x bits set.
bool executable(const std::filesystem::path& p) {
  struct stat st;
  return p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path findDaemon(const std::filesystem::path& configured, const std::string& path) {
  // A configured path that fails the check ends the lookup; falling back to PATH would run a
  // different daemon than the one chosen.
  if (!configured.empty()) return executable(configured) ? configured : std::filesystem::path();
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::filesystem::path dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A relative entry would depend on where the app happened to start.
    if (dir.is_absolute() && executable(dir / "tailscaled")) return dir / "tailscaled";
  }
  for (const char* p : {"/usr/sbin/tailscaled", "/usr/bin/tailscaled"})
    if (executable(p)) return p;
  return {};
}

}  // namespace ferrow
