#pragma once
// A computer's GNOME desktop on Wayland: headless mutter with its XWayland, inside the computer,
// on the computer's session bus, and a GTK 4 Wayland program (tests/system/gnome.py) as the user's
// application. Ferrow runs on it as a GNOME session starts it: WAYLAND_DISPLAY, and the DISPLAY and
// XAUTHORITY that mutter tells the session.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tests/system/run.h"

namespace ferrow::bed {

class computer;

class gnomeDesk {
 public:
  // Why GNOME cannot run here when it cannot start; the desk otherwise. Sets the variables of the
  // session in the computer's environment for Ferrow; before Ferrow starts there.
  static result<std::unique_ptr<gnomeDesk>> start(computer& c);
  // Ends Ferrow on the computer first: its display goes with mutter.
  ~gnomeDesk();
  gnomeDesk(const gnomeDesk&) = delete;
  gnomeDesk& operator=(const gnomeDesk&) = delete;

  // Starts the Wayland application and waits until its window has the focus, which a Wayland
  // client needs to set the clipboard. After Ferrow's windows: mutter gives the focus to a window
  // that maps, and no Wayland client can take it back on its own.
  result<void> openApp();
  // A copy in the Wayland application, offering data under each MIME type.
  result<void> copy(const std::string& data, const std::vector<std::string>& types);
  // What the Wayland application pastes of the type; nullopt when the clipboard has none.
  std::optional<std::string> paste(const std::string& type);

 private:
  explicit gnomeDesk(computer& c) : c_(c) {}
  // The next line the program prints within the time, without its line end.
  static result<std::string> line(childProcess& p, std::string& buffer, steady::duration within);
  result<std::string> ask(const std::string& command);

  computer& c_;
  std::unique_ptr<childProcess> session_, mutter_, app_;
  std::string sessionOut_, appOut_;
};

}  // namespace ferrow::bed
