#pragma once
// Reads the CLIPBOARD selection of another X11 client on our own connection.
#include <chrono>

#include "platform/board.h"
#include "platform/qt/x11link.h"

namespace ferrow {

// How long one request waits for a silent owner (each INCR chunk waits afresh). Healthy owners
// answer in milliseconds; slow ones render large images on request, so not much shorter.
inline constexpr std::chrono::milliseconds selectionTimeout{5000};

class x11Selection final : public selectionSource {
 public:
  explicit x11Selection(x11Link& link) : link_(link) {}

  std::optional<std::vector<std::string>> targets() override;
  readResult read(const std::string& target, std::size_t limit) override;

 private:
  // Waits for the answer to a conversion into our window's property; false on a timeout.
  bool awaitNotify(xcb_atom_t target, xcb_atom_t& property);
  bool awaitNewValue(xcb_atom_t property);
  readResult convert(xcb_atom_t target, std::size_t limit);

  x11Link& link_;
};

}  // namespace ferrow
