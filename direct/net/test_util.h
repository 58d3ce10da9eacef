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

// A registry for direct networking's own tests: lookups answered by the functions given (empty:
// nothing there); it starts no session.
struct scriptedRegistry final : sessionRegistry {
  std::function<bool(const std::string&)> has;
  std::function<std::vector<node>()> live;
  std::function<std::vector<std::string>()> keys;

  bool hasSession(const std::string& id) override { return has && has(id); }
  std::vector<node> liveNodes() override { return live ? live() : std::vector<node>{}; }
  std::vector<std::string> keysLocked() override { return keys ? keys() : std::vector<std::string>{}; }
  bool underRegistry(const std::function<bool()>& check) override { return check(); }
  void dropVia(const std::string&) override {}
  void probe() override {}
  bool handOver(const std::string&) override { return false; }
  bool start(connPtr c, const node&, node, helloRole, rememberFn, std::shared_ptr<routeSelector>,
             std::shared_ptr<laneOwner>, const std::function<bool()>&) override {
    c->close();
    return false;
  }
};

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
