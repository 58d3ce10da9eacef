// The first byte picks the tool; the rest is its output. Whatever a tool prints, every hint must
// be a clean private address with a clean label, and a cleaned label must stay as it is.
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/members/address.h"
#include "network/members/members.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    int32_t cp;
    auto k = utf8proc_iterate(reinterpret_cast<const uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    check(k > 0);
    i += static_cast<std::size_t>(k);
    ++n;
  }
  return n;
}

void checkLabel(const std::string& label) {
  check(codePoints(label) <= ferrow::bridge::labelLimit);
  check(label.empty() || (label.front() != ' ' && label.back() != ' '));
  check(ferrow::bridge::displayLabel(label) == label);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow::bridge;
  if (size == 0) return 0;
  static const char* sources[] = {"netbird", "easytier", "wireguard"};
  std::string source = sources[data[0] % 3];
  std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);

  checkLabel(displayLabel(output));

  localSet local{"10.0.0.1", "100.64.0.1"};
  auto found = parseMembers(source, output, local);
  check(found.size() <= sourceLimit);
  for (const memberHint& h : found) {
    check(!h.IP.empty() && privateHost(h.IP) == h.IP && !local.contains(h.IP));
    check(h.Source == source);
    checkLabel(h.Label);
  }
  auto merged = mergeMembers({found, found});
  check(merged.size() <= membersLimit && merged.size() <= found.size());
  return 0;
}
