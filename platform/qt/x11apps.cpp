/*
 * Works out the ids, process id and executable name behind an X window from its properties, the X
 * server and /proc. activeApplication reads the active window from the root window and passes it
 * to windowApplication, which hands the process id it finds to executableName. A part that cannot
 * be found stays empty or zero without stopping the others.
 */
#include "platform/qt/x11apps.h"
#include "base/utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

namespace ferrow {
namespace {

// Strips NULs that a client stored at the end of a property, so they do not become part of the id.
std::string text(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace

std::string executableName(int pid) {
  if (pid <= 0) return {};
  std::string proc = "/proc/" + std::to_string(pid);
  char buf[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf);
  std::string name;
  // readlink adds no terminator and cuts silently, so a full buffer may hold a shortened path and
  // is treated as a failure.
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    std::string path(buf, static_cast<size_t>(n));
    constexpr std::string_view deleted = " (deleted)";  // replaced by an update while running
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    // "/usr/bin/Foo (deleted)" ends up as "foo".
    name = path.substr(path.rfind('/') + 1);
  } else {
    // Another user's process: its command name, cut to 15 bytes by the kernel, is still readable.
    std::ifstream comm(proc + "/comm");
    std::getline(comm, name);
  }
  return asciiLower(name);
}

application windowApplication(x11Link& link, xcb_window_t window) {
  application app;
  if (!link.ok() || window == XCB_WINDOW_NONE) return app;
  auto gtk = text(link.property(window, link.atom("_GTK_APPLICATION_ID")));
  auto kde = text(link.property(window, link.atom("_KDE_NET_WM_DESKTOP_FILE")));
  if (!gtk.empty()) {
    app.ids.push_back(asciiLower(gtk));
  } else if (!kde.empty()) {
    app.ids.push_back(asciiLower(kde));
  } else {
    // WM_CLASS: the instance and the class, each ended by NUL.
    auto wmClass = link.property(window, XCB_ATOM_WM_CLASS);
    for (size_t start = 0; start < wmClass.size();) {
      size_t end = wmClass.find('\0', start);
      if (end == std::string::npos) end = wmClass.size();
      auto id = asciiLower(wmClass.substr(start, end - start));
      // "keepassxc\0KeePassXC\0" gives one id, "Navigator\0firefox\0" gives two, instance first.
      if (!id.empty() && std::find(app.ids.begin(), app.ids.end(), id) == app.ids.end())
        app.ids.push_back(id);
      start = end + 1;
    }
  }
  app.pid = link.clientPid(window);
  if (app.pid == 0) {
    auto pid = link.property(window, link.atom("_NET_WM_PID"));
    uint32_t value = 0;
    // Any size but four bytes leaves 0, for which executableName returns an empty name.
    if (pid.size() == sizeof value) std::memcpy(&value, pid.data(), sizeof value);
    app.pid = static_cast<int>(value);
  }
  app.executable = executableName(app.pid);
  return app;
}

application activeApplication(x11Link& link) {
  if (!link.ok()) return {};
  return windowApplication(link, link.windowProperty(link.root(), link.atom("_NET_ACTIVE_WINDOW")));
}

}  // namespace ferrow
