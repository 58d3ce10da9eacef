#pragma once
// Servers for tests that need a desktop: an X server (Xvfb) and a D-Bus session bus, each on an
// address it picks itself, so tests running in parallel never share one. Both die with the
// object, and with the test process if it crashes.
#include <sys/types.h>

#include <string>

namespace ferrow {

class xvfb {
 public:
  // Starts Xvfb with -noreset (it would otherwise refuse connections for a moment whenever its
  // last client leaves). Throws std::runtime_error when it does not come up.
  xvfb();
  ~xvfb();
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;

  static bool installed();
  const std::string& display() const { return display_; }  // ":N", for DISPLAY
  std::string socket() const;                              // its Unix socket, to hand into a namespace

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class sessionBus {
 public:
  // Starts dbus-daemon --session. Throws std::runtime_error when it does not come up.
  sessionBus();
  ~sessionBus();
  sessionBus(const sessionBus&) = delete;
  sessionBus& operator=(const sessionBus&) = delete;

  static bool installed();
  const std::string& address() const { return address_; }  // for DBUS_SESSION_BUS_ADDRESS

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace ferrow
