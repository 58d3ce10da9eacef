#pragma once
// Test support for the dialogs of direct networking: an instance with direct networking on made-up
// interfaces, a pairing whose dials are recorded and refused, and the dialogs on top.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "direct/dialogs/pairing_dialogs.h"
#include "direct/net/test_util.h"
#include "direct/pairing/handshake.h"
#include "shell/dialog_driver.h"

namespace ferrow {

// An instance with direct networking, a pairing whose dials are recorded and refused, and the
// dialogs on top.
struct dialogInstance {
  dialogInstance() {
    testApp();
    setLanguage(0);
    t.ifaces = {{"eth0", true, true, {192, 168, 1, 7}, ipv4{255, 255, 255, 0}}};
    pairingOptions o;
    o.dial = [this](const std::string& address, std::chrono::milliseconds) -> connPtr {
      std::lock_guard lock(mu);
      dials.push_back(address);
      throw abortError("refused", std::make_error_code(std::errc::connection_refused));
    };
    pairing = pairingService::create(*t.d, std::move(o));
    ui.d = t.d.get();
    ui.pairing = pairing.get();
    // The VPN tools report what the test put into members, so the query keeps those records.
    ui.members.read = [this] { return hints; };
    ui.firstPage = [this] { ++firstPages; };
    ui.approvals = {t.dir.path(), "1234", {}};
  }
  std::vector<std::string> dialled() {
    using namespace std::chrono_literals;
    // The handshake task records the dial on its own thread.
    for (int i = 0; i < 2000 &&
                    [&] {
                      std::lock_guard lock(mu);
                      return dials.empty();
                    }();
         ++i)
      std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mu);
    return dials;
  }

  // Before the instance: its tasks (member queries, dials) read these until the pairing is gone.
  std::vector<memberHint> hints;
  int firstPages = 0;
  std::mutex mu;
  std::vector<std::string> dials;
  testInstance t;
  std::unique_ptr<pairingService> pairing;
  pairingDialogs ui{t.paused};
};

}  // namespace ferrow
