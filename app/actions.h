#pragma once
// The menu items and buttons, and committing changed settings.
#include <cstddef>

#include "app/controller.h"
#include "core/commands.h"
#include "core/settings.h"

namespace ferrow {

// A menu item or button.
void action(controller& c, command cmd);
// A computer of the main window's nearby list was clicked: pairs it while nothing is connected.
void pairNearby(controller& c, const candidatePtr& picked);
// Saves and publishes new settings; closes sessions whose rules changed. False when not saved.
bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard);
// The status item's title and the status line in the menu.
void refreshView(controller& c, std::size_t sessions);
void setPauseTitle(controller& c, bool paused);
// After the display language changed: the views make their texts again, and the titles that follow
// the app's state are set again.
void languageChanged(controller& c);
// Quits: the paste hot key off, every session stopped, the event loop ended.
void quitApp(controller& c);

}  // namespace ferrow
