// The route message as the other side of a session sends it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/memconn.h"
#include "direct/route/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ferrow::memoryConn c(std::string(reinterpret_cast<const char*>(data), size), 7);
  try {
    auto m = ferrow::readRoute(c);
    auto tags = ferrow::routeTags(m.tags);
    if (tags.size() * ferrow::routeTagLength != m.tags.size()) __builtin_trap();
  } catch (const ferrow::abortError&) {
  }
  return 0;
}
