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
  tagAddDevice = 9,
  tagLanguage = 10,
  tagLocalOnly = 11,
  tagHistory = 13,
  tagPreferences = 14,
  tagRemote = 15,
  tagUpdate = 23,
  tagSendFiles = 24,
  tagSendFolder = 25,
  tagParcels = 26,
  tagParcelPrefs = 27,
};

// A menu item or button.
void action(controller& c, int tag);
// Saves and publishes new settings; closes sessions whose rules changed. False when not saved.
bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard);
// The status item's title and the status line in the menu.
void refreshView(controller& c, std::size_t sessions);
void setPauseTitle(controller& c, bool paused);
// Quits: the paste hot key off, every session stopped, the event loop ended.
void quitApp(controller& c);

}  // namespace ferrow
