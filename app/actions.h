#pragma once
// The menu items and buttons, and committing changed settings.
#include <cstddef>

#include "app/controller.h"
#include "core/settings.h"

namespace ferrow {

// Menu and button tags that select an action.
enum actionTag : int {
  tagStatus = 0,
  tagPause = 1,
  tagCode = 2,
  tagPermissions = 3,
  tagPasteFolder = 4,
  tagChooseSource = 5,
  tagQuit = 6,
  tagWindow = 7,
  tagActivity = 8,
  tagAddDevice = 9,
  tagLanguage = 10,
  tagLocalOnly = 11,
  tagDevices = 12,
  tagHistory = 13,
  tagPreferences = 14,
  tagRemote = 15,
  tagSendFiles = 16,
  tagTransfers = 17,
  tagReceiving = 18,
  tagManageTransfers = 19,
  tagOverview = 20,
  tagConnections = 21,
  tagUpdate = 23,
  // The main window's own.
  tagSettingsMenu = 30,
  tagSendFolder = 31,
  tagCancelTransfer = 32,
  tagOpenFolder = 33,
  tagClearTransfers = 34,
  tagCopyLog = 35,
  tagClearLog = 36,
  tagOlder = 37,
  tagNewer = 38,
  tagTransferRow = 39,  // to 42, one per row
  tagTransferRowLast = 42,
};

// A menu item or button.
void action(controller& c, int tag);
// A computer of the main window's nearby list was clicked: pairs it while nothing is connected.
void pairNearby(controller& c, const candidatePtr& picked);
// Saves and publishes new settings; closes sessions whose rules changed. False when not saved.
bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard);
// The status item's title and the status line in the menu.
void refreshView(controller& c, std::size_t sessions);
void setPauseTitle(controller& c, bool paused);
// Quits: the paste hot key off, every session stopped, the event loop ended.
void quitApp(controller& c);

}  // namespace ferrow
