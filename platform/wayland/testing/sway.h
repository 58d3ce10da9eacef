#pragma once
// A Wayland compositor for tests: sway on its headless backend, in a runtime folder of its own,
// so tests running in parallel never share one. Sway refuses to run as root: as root, it runs as
// an unprivileged user (setpriv), in a folder that user owns. It dies with the object, and with
// the test process if that crashes.
#include <sys/types.h>

#include <string>

namespace ferrow {

class headlessSway {
 public:
  // Throws std::runtime_error, saying why, when sway does not come up.
  headlessSway();
  ~headlessSway();
  headlessSway(const headlessSway&) = delete;
  headlessSway& operator=(const headlessSway&) = delete;

  static bool installed();
  // The path of its socket, for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

 private:
  void stop();

  pid_t pid_ = -1;
  std::string folder_;
  std::string socket_;
};

}  // namespace ferrow
