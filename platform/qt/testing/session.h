#pragma once
// For GoogleTest programs that test the desktop layer on a real X server: their main (session.cpp)
// starts Xvfb and a session bus, points DISPLAY and DBUS_SESSION_BUS_ADDRESS at them, runs Qt on
// xcb, and stops everything at the end.
#include <chrono>
#include <functional>
#include <string>

namespace ferrow {

// False when Xvfb is not installed: the tests skip.
bool desktopRunning();
// The session bus address; empty when dbus-daemon is not installed.
std::string busAddress();

// Runs Qt's events until done holds or the time is up; the last value of done.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pumpFor(std::chrono::milliseconds time);

}  // namespace ferrow

#define FERROW_NEED_DESKTOP() \
  if (!::ferrow::desktopRunning()) GTEST_SKIP() << "Xvfb is not installed"
