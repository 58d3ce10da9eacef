#pragma once
// What a screen reader sees of a computer's desktop: the windows of its applications and their
// controls with text and place on screen, read over the desktop session's accessibility bus
// (AT-SPI). Qt publishes its widgets there once the session has accessibility turned on, as it is
// when a user runs a screen reader. Labels and buttons are matched by their text; clicks go
// through the X server like a user's (screen).
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow::bed {

struct control {
  std::string role;    // the AT-SPI role name: "push button", "label", "text", "dialog", "filler"…
  std::string name;    // a button's or label's text, a window's title
  std::string window;  // the title of its top-level window
  int depth = 0;       // 0 for an application, 1 for its windows
  int x = 0, y = 0, width = 0, height = 0;  // on screen
  bool showing = false;
  bool enabled = false;
  std::string service, path;  // its object on the accessibility bus
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

class accessBus {
 public:
  // Turns accessibility on in the session whose bus address is given (before the applications
  // start, which look only then) and connects to the session's accessibility bus.
  static result<std::unique_ptr<accessBus>> open(const std::string& sessionBus);
  ~accessBus();
  accessBus(const accessBus&) = delete;
  accessBus& operator=(const accessBus&) = delete;

  // Every control of every application, in tree order.
  std::vector<control> controls() const;
  // Does the control's first action (a button's press), as a screen reader's user would where
  // no click reaches the window (Wayland).
  bool act(const control& c) const;

 private:
  accessBus() = default;
  std::string connection_;
};

}  // namespace ferrow::bed
