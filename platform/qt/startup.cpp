/*
 * Probes the Wayland and X11 displays by connecting and hanging up at once, then picks the desktop
 * kind from what answered and from QT_QPA_PLATFORM. The answer goes on to openDesktop, which gives
 * only a Wayland session a clipboard backend.
 */
#include "platform/qt/startup.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/wayland/waylandboard.h"

namespace ferrow {
namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool x11Reachable() {
  if (!set("DISPLAY")) return false;
  // xcb_connect returns an object even on failure, so the error is asked for separately and the
  // disconnect is due either way.
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  bool ok = xcb_connection_has_error(x) == 0;
  xcb_disconnect(x);
  return ok;
}

bool waylandReachable() {
  if (!set("WAYLAND_DISPLAY")) return false;
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return false;
  wl_display_disconnect(d);
  return true;
}

}  // namespace

displayKind prepareDisplay() {
  std::string platform = set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  bool wayland = waylandReachable();
  // With "offscreen", for one, a compositor that answers still makes this a Wayland session; X11
  // isn't probed.
  if (!platform.empty() && platform != "xcb" && !platform.starts_with("wayland"))
    return wayland ? displayKind::wayland : displayKind::other;
  bool x11 = x11Reachable();
  if (platform == "xcb") return !x11 ? displayKind::none : wayland ? displayKind::wayland : displayKind::x11;
  if (platform.starts_with("wayland")) return wayland ? displayKind::wayland : displayKind::none;
  if (wayland) {
    // The variable may be set but empty here, hence the overwrite flag.
    if (!x11) setenv("QT_QPA_PLATFORM", "wayland", 1);
    return displayKind::wayland;
  }
  return x11 ? displayKind::x11 : displayKind::none;
}

std::unique_ptr<qtDesktop> openDesktop(displayKind kind, std::string* why) {
  qtDesktopOptions options;
  if (kind == displayKind::wayland) {
    options.waylandSession = true;
    options.clipboard = waylandBoard::open("", qtImageCodec(), why);
  }
  return std::make_unique<qtDesktop>(std::move(options));
}

}  // namespace ferrow
