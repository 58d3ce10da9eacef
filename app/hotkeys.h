#pragma once
// The two global hot keys: Ctrl+V while an offer is pending and a file manager is in front, and
// Ctrl+Alt+C for keeping the next copy on this computer.
#include "app/controller.h"

namespace ferrow {

void setupKey(controller& c);
// Registers the paste key (on) or gives it back (off).
void hot(controller& c, bool on);
// Registers the local-only key when the settings ask for it and sync runs.
void updateCopyKey(controller& c);
// Why the local-only key does not work (no global shortcuts on this desktop, or another
// application holds it); empty while it works or was not asked for.
std::string copyKeyProblem(const controller& c);

}  // namespace ferrow
