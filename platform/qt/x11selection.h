#pragma once
// Reads the CLIPBOARD selection of another X11 client on a connection of its own, on the thread
// that owns that connection.
#include <chrono>

#include "platform/board.h"
#include "platform/qt/x11link.h"

namespace ferrow {

// How long one request may take, every chunk of an incremental (INCR) transfer included. Healthy
// owners answer in milliseconds; slow ones render large images on request, so not much shorter.
inline constexpr std::chrono::milliseconds selectionTimeout{5000};

class x11Selection final : public selectionSource {
 public:
  // A readable interrupt descriptor ends the request under way at once (as cancelled).
  explicit x11Selection(x11Link& link, int interruptFd = -1) : link_(link), interrupt_(interruptFd) {}

  std::optional<std::vector<std::string>> targets() override;
  readResult read(const std::string& target, std::size_t limit) override;

 private:
  readResult convert(xcb_atom_t target, std::size_t limit);
  xcb_atom_t property();

  x11Link& link_;
  int interrupt_;
  // Which of two properties receives answers. A transfer given up midway may still write into
  // its property, so the next request uses the other one.
  bool second_ = false;
};

}  // namespace ferrow
