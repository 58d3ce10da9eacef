#pragma once
// Which application a window belongs to, on X11.
#include "platform/desktop.h"
#include "platform/qt/x11link.h"

namespace ferrow {

// The application of the active window (_NET_ACTIVE_WINDOW).
application activeApplication(x11Link& link);
// The application owning a window: its ids from the window's properties (often none for the
// hidden windows that own selections), its process from X-Resource, else _NET_WM_PID.
application windowApplication(x11Link& link, xcb_window_t window);
// File name of a process's executable, lower-cased; empty when it cannot be read.
std::string executableName(int pid);

}  // namespace ferrow
