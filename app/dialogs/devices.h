#pragma once
// The device dialog: every known computer with its state, its rule editor, and pairing with
// computers discovered nearby. Main thread only; runs modally.
#include <functional>
#include <string>
#include <vector>

#include "app/controller.h"
#include "direct/dialogs/discovery.h"
#include "direct/dialogs/pairing_dialogs.h"

namespace ferrow {

// A custom name keeps at most this many code points.
inline constexpr std::size_t customNameMax = 32;
inline constexpr int ruleEditorHeight = 336;

// What the dialog reaches outside the controller.
struct deviceHooks {
  std::function<void()> firstPage;  // the main window, on its first page
  // The receiving folder for these settings; empty when there is none.
  std::function<std::string(const desktopSettings&)> inbox;
};

// The trimmed text cut to its first customNameMax code points.
std::string customName(std::string_view typed);
// The rows of the dialog with the rule key of each (empty for discovered computers).
struct deviceList {
  std::vector<deviceLine> rows;
  std::vector<std::string> keys;
  std::string sourceLabel;
};
deviceList deviceRows(controller& c, pairingDialogs& ui, desktopSettings& copy);

void manageDevices(controller& c, pairingDialogs& ui, const deviceHooks& hooks);

}  // namespace ferrow
