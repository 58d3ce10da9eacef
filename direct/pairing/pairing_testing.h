#pragma once
// Test and benchmark support: a host that confirms every pairing and has no tailnet.
#include <functional>
#include <string>

#include "direct/pairing/handshake.h"

namespace ferrow {

struct confirmEveryPairing final : pairingHost {
  bool confirm(const node&, const std::function<bool()>&) override { return true; }
  std::string tailscaleID() override { return {}; }
};

}  // namespace ferrow
