// The installed client's status report, as whatever program sits at its path printed it: decoding
// either fails cleanly or gives candidates that all have an identity and an overlay address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/tailscale/tailscale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  auto m = decodeNetmap(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  if (usable(*m) && (ip(m->Self).empty() || m->Self.UserID == 0)) __builtin_trap();
  for (const auto& [address, n] : tailCandidates(*m)) {
    std::string_view a = address;
    if (n.ID.empty() || a != ip(n) || a.find("100.") == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
