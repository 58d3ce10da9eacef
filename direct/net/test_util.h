#pragma once
// Helpers shared by the tests of this folder.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testkit.h"
#include "direct/net/directnet.h"

namespace ferrow {

// The file's bytes, or "<missing>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  auto r = readFile(p);
  return r ? *r : std::string("<missing>");
}

// One app instance's direct networking in a folder of its own. Its interfaces are the given list,
// never the machine's, so that no test sends a beacon onto a real network.
struct testInstance {
  explicit testInstance(std::string syncCode = "1234") : code(std::move(syncCode)) { open(); }
  void open() {
    auto r = newDirect(dir.path(), code, settings, status, paused);
    ASSERT_TRUE(r.net) << r.cause.text;
    d = std::move(r.net);
    d->interfaces = [this] { return result<std::vector<ifaceAddr>>(ifaces); };
  }

  tempFolder dir;
  std::string code;
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  std::vector<ifaceAddr> ifaces;
  std::unique_ptr<directNet> d;
};

}  // namespace ferrow
