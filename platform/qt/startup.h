#pragma once
// Which desktop the app runs on, chosen by what the compositor offers for the clipboard: Wayland
// data-control where there is one; on GNOME, whose mutter keeps XWayland's CLIPBOARD in step with
// the Wayland clipboard whatever window has the focus, X11 through XWayland; else X11; else Qt
// alone (its clipboard seen only while a window of the app has the focus).
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qtdesktop.h"

namespace ferrow {

enum class displayKind {
  none,      // no display the app can use
  wayland,   // a Wayland session: data-control if the compositor has it, else Qt's focused clipboard
  xwayland,  // a GNOME Wayland session without data-control: X11 through XWayland
  x11,
  other,  // a Qt platform named in QT_QPA_PLATFORM that is neither (offscreen, for one)
};

// What the session offers, as seen before Qt starts.
struct displayProbe {
  std::string platform;      // QT_QPA_PLATFORM
  bool x11 = false;          // DISPLAY answers (mutter starts an on-demand XWayland on the connect)
  bool wayland = false;      // WAYLAND_DISPLAY answers
  bool dataControl = false;  // the compositor offers a data-control protocol
  bool mutter = false;       // the compositor is GNOME's (it alone offers gtk_shell1)
};

displayProbe probeDisplay();
displayKind chooseDisplay(const displayProbe& p);

// Before the QApplication exists, which would end the process without a word of ours when it
// cannot reach the display. Points Qt at the platform chosen: Wayland where there is no X11, X11
// for the XWayland route. seen, if given, receives what was found.
displayKind prepareDisplay(displayProbe* seen = nullptr);

// After the QApplication exists. why tells, for the log, what the Wayland session lacks.
std::unique_ptr<qtDesktop> openDesktop(displayKind kind, std::string* why = nullptr);

// The clipboard route in use, as the user reads it, and what the app says about it at start.
struct clipboardRoute {
  std::string name;  // empty: the clipboard is seen only while a window of the app has the focus
  // Why background sync does not work, and what it needs; empty when it works.
  std::string needs;
  std::vector<std::string> notes;  // what works differently on this route
};
// mechanism: qtDesktop::clipboardMechanism of the desktop opened.
clipboardRoute describeRoute(displayKind kind, const std::string& mechanism, const displayProbe& p);

}  // namespace ferrow
