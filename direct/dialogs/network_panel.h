#pragma once
// The network panel: this computer's networks with their path classes, the computers discovered
// nearby, and the ways on from there (device management, VPN-tool downloads, remote access, the
// add-device dialog). Main thread only; runs modally until the user leaves it.
#include <functional>
#include <string>
#include <vector>

#include "core/tools.h"
#include "direct/dialogs/discovery.h"
#include "direct/dialogs/pairing_dialogs.h"
#include "direct/net/adapters.h"

namespace ferrow {

inline constexpr int networkPanelHeight = 290;
inline constexpr int networkRowWidth = 438;

// What the panel reaches beyond direct networking.
struct networkPanelHooks {
  std::function<void()> manageDevices;
  // The remote-access panel; empty while remote access is not available.
  std::function<void()> remoteAccess;
  // Opens a web address in the browser; false when no browser took it.
  std::function<bool(const std::string&)> openURL;
  // The path addresses of the live sessions (their computers are not offered again).
  std::function<std::vector<std::string>()> sessionAddresses;
};

// The first line of a path's row: its adapter, led by the class label unless the name says it.
std::string pathTitle(const localPath& p);
// The rows of the official-download list in the tool table's order; empty when any tool's address
// is not https with a host (the list is then not offered at all).
std::vector<deviceLine> downloadRows(const std::vector<networkTool>& tools = networkTools());

void networkPanel(pairingDialogs& ui, const networkPanelHooks& hooks);

}  // namespace ferrow
