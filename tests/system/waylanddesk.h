#pragma once
// A computer's Wayland desktop: headless sway of its own, and what a user does there with the
// clipboard through wl-clipboard (wl-copy, wl-paste). Ferrow on that computer reaches no X server.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow {
class headlessSway;
}

namespace ferrow::bed {

class waylandDesk {
 public:
  // Why sway cannot run here when it cannot start; the desk otherwise.
  static result<std::unique_ptr<waylandDesk>> start();
  ~waylandDesk();
  waylandDesk(const waylandDesk&) = delete;
  waylandDesk& operator=(const waylandDesk&) = delete;

  // The compositor's socket, for WAYLAND_DISPLAY.
  const std::string& socket() const;

  // A copy with wl-copy's arguments (a --type, say); done once the clipboard offers something.
  result<void> copy(const std::string& data, const std::vector<std::string>& args = {});
  // The clipboard's content of the type; nullopt when it has none.
  std::optional<std::string> paste(const std::string& type = "text/plain;charset=utf-8") const;
  std::vector<std::string> types() const;

 private:
  waylandDesk() = default;
  std::vector<std::string> env() const;
  std::unique_ptr<headlessSway> sway_;
};

}  // namespace ferrow::bed
