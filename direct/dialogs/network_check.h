#pragma once
// "Check network…": asks for the other computer's address (a paired one filled in), runs the
// network check on a task of its own while a note says so, and shows one row per check with its
// finding and, where there is one, the command that fixes it, ready to copy. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "direct/check/check.h"
#include "direct/dialogs/pairing_dialogs.h"

namespace ferrow {

struct networkCheckHooks {
  // The check for the address, run off the main thread; empty: runNetworkCheck on checkSetupOf.
  std::function<std::vector<checkResult>(const std::string& peer)> run;
};

// The check as the running app makes it: its ports and interfaces, and the beacons its discovery
// heard (it holds the port); without direct networking the check listens itself.
checkSetup checkSetupOf(directNet* d, const std::string& peer);
// The address of a paired computer the route book knows; empty when none.
std::string pairedPeer(const directNet* d);

void networkCheck(pairingDialogs& ui, const networkCheckHooks& hooks = {});

}  // namespace ferrow
