/*
 * Asks the X server and the Wayland compositor what they offer, turns the answers into a
 * displayKind, and from that builds the desktop and the text about its clipboard route.
 * prepareDisplay probes, chooses and may set QT_QPA_PLATFORM, so it has to run before Qt reads
 * that variable. The kind then goes to openDesktop, and together with the probe and the opened
 * desktop's mechanism to describeRoute.
 */
#include "platform/qt/startup.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "core/locale.h"
#include "platform/wayland/waylandboard.h"

namespace ferrow {
namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool x11Reachable() {
  if (!set("DISPLAY")) return false;
  // xcb_connect returns a connection object even on failure, so the error has to be asked for, and
  // the object released in both cases.
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  bool ok = xcb_connection_has_error(x) == 0;
  xcb_disconnect(x);
  return ok;
}

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto* p = static_cast<displayProbe*>(data);
  if (std::strcmp(interface, "ext_data_control_manager_v1") == 0 ||
      std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
    p->dataControl = true;
  else if (std::strcmp(interface, "gtk_shell1") == 0)
    p->mutter = true;
}

// Must exist though it does nothing: libwayland aborts when an event arrives for a null listener
// entry.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

// Reads the compositor's globals once.
void probeWayland(displayProbe& p) {
  // Without this check wl_display_connect(nullptr) would fall back to the default socket name,
  // wayland-0.
  if (!set("WAYLAND_DISPLAY")) return;
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return;
  p.wayland = true;
  // libwayland keeps the pointer, not a copy, so the listener has to outlive the registry.
  static const wl_registry_listener listener{onGlobal, onGlobalRemove};
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &listener, &p);
  // The compositor answers requests in order, so once this returns, onGlobal has run for the
  // globals announced at the start and p holds the result.
  wl_display_roundtrip(d);
  wl_registry_destroy(r);
  wl_display_disconnect(d);
}

}  // namespace

displayProbe probeDisplay() {
  displayProbe p;
  if (set("QT_QPA_PLATFORM")) p.platform = std::getenv("QT_QPA_PLATFORM");
  probeWayland(p);
  p.x11 = x11Reachable();
  return p;
}

displayKind chooseDisplay(const displayProbe& p) {
  // mutter's bridge serves X11 clients in the background; Qt's Wayland clipboard does not.
  bool bridge = p.wayland && p.mutter && !p.dataControl && p.x11;
  if (p.platform.empty()) {
    if (bridge) return displayKind::xwayland;
    if (p.wayland) return displayKind::wayland;
    return p.x11 ? displayKind::x11 : displayKind::none;
  }
  if (p.platform == "xcb") {
    if (!p.x11) return displayKind::none;
    // Naming xcb decides Qt's platform, not the clipboard: on sway with XWayland the kind is still
    // wayland, which makes openDesktop try data-control.
    return bridge ? displayKind::xwayland : p.wayland ? displayKind::wayland : displayKind::x11;
  }
  if (p.platform.starts_with("wayland")) return p.wayland ? displayKind::wayland : displayKind::none;
  return p.wayland ? displayKind::wayland : displayKind::other;
}

displayKind prepareDisplay(displayProbe* seen) {
  displayProbe p = probeDisplay();
  displayKind kind = chooseDisplay(p);
  // A platform named by the user is left as it is. With wayland chosen and X11 also reachable, the
  // variable stays unset and Qt picks for itself.
  if (p.platform.empty()) {
    if (kind == displayKind::xwayland) setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (kind == displayKind::wayland && !p.x11) setenv("QT_QPA_PLATFORM", "wayland", 1);
  }
  if (seen) *seen = std::move(p);
  return kind;
}

std::unique_ptr<qtDesktop> openDesktop(displayKind kind, std::string* why) {
  qtDesktopOptions options;
  if (kind == displayKind::wayland) {
    // Set whether or not a backend opens: without one, it keeps backgroundClipboard and
    // knowsApplications false even if an X11 link exists.
    options.waylandSession = true;
    options.clipboard = waylandBoard::open("", qtImageCodec(), why);
  }
  return std::make_unique<qtDesktop>(std::move(options));
}

clipboardRoute describeRoute(displayKind kind, const std::string& mechanism, const displayProbe& p) {
  clipboardRoute r;
  if (mechanism.empty()) {
    r.needs = p.mutter && p.wayland && !p.x11
                  ? tr("GNOME 上的后台同步需要 XWayland，但本会话没有启用它。请不带 --no-x11 启动 "
                       "GNOME Shell 或 mutter，然后重新登录。")
                  : tr("后台同步需要 X11 会话或支持 data-control 的合成器");
  } else if (kind == displayKind::xwayland) {
    // Tested before the mechanism's name, since this route also reports "X11" and would otherwise
    // lose its notes.
    r.name = tr("GNOME 的 XWayland 桥接");
    r.notes = {tr("剪贴板经由 XWayland 在后台同步"),
               tr("Wayland 窗口在前时无法得知前台应用：密码管理器只能依据复制内容的标记识别，排除的应用和"
                  "文件管理器识别只对 X11 窗口有效；排除列表不为空时，在 Wayland 窗口中复制的内容都留在本机"),
               tr("全局快捷键只在 X11 窗口有焦点时生效")};
  } else if (mechanism == "X11") {
    r.name = "X11";
  } else {
    r.name = "Wayland data-control";
  }
  // Outside the chain above, so the note is added with or without a data-control mechanism.
  if (kind == displayKind::wayland)
    r.notes.push_back(
        tr("Wayland "
           "下无法得知前台应用：密码管理器只能依据复制内容的标记识别；排除列表不为空时，所有复制都留在本机"));
  return r;
}

}  // namespace ferrow
