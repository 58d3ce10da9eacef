#pragma once
// For GoogleTest programs that test on a real Wayland compositor: linking compositor.cpp starts
// headless sway for the program's run and points WAYLAND_DISPLAY at it (DISPLAY is cleared).
#include <string>
#include <vector>

namespace ferrow {

// Empty when sway could not start; then compositorMissing says why, and the tests skip.
std::string compositorSocket();
const std::string& compositorMissing();

// Other applications, played by wl-clipboard: a copy with wl-copy's arguments (true once it
// took the selection), and what wl-paste pastes for a type ("(failed)" when it fails).
bool wlCopy(const std::vector<std::string>& args, const std::string& input);
std::string wlPaste(const std::string& type);
// A PNG of 1×1 pixel.
const std::string& samplePNG();

}  // namespace ferrow

#define FERROW_NEED_COMPOSITOR() \
  if (::ferrow::compositorSocket().empty()) GTEST_SKIP() << ::ferrow::compositorMissing()
