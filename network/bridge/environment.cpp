#include "network/bridge/environment.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "network/node/tailscaled.h"

extern char** environ;

namespace ferrow::bridge {

void cleanEnvironment() {
  // Names first: unsetenv changes environ under the walk.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e)
    if (embedded::configuresNode(*e)) {
      std::string entry(*e);
      names.push_back(entry.substr(0, entry.find('=')));
    }
  for (const auto& n : names) ::unsetenv(n.c_str());
}

}  // namespace ferrow::bridge
