#pragma once
// Which desktop the app runs on: Wayland data-control when the compositor offers it, else X11,
// else Qt alone (its clipboard seen only while a window of the app has the focus).
#include <memory>
#include <string>

#include "platform/qt/qtdesktop.h"

namespace ferrow {

enum class displayKind {
  none,     // no display the app can use
  wayland,  // a Wayland session, with or without XWayland
  x11,
  other,  // a Qt platform named in QT_QPA_PLATFORM that is neither (offscreen, for one)
};

// Before the QApplication exists, which would end the process without a word of ours when it
// cannot reach the display. Makes Qt use its Wayland platform where there is no X11.
displayKind prepareDisplay();

// After the QApplication exists. why tells, for the log, what the Wayland session lacks.
std::unique_ptr<qtDesktop> openDesktop(displayKind kind, std::string* why = nullptr);

}  // namespace ferrow
