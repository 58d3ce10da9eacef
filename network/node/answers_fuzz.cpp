// The node's answers and the PROXY line of inbound connections, from bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "network/node/inbound.h"
#include "network/node/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  ferrow::embedded::parseProxyLine(in);
  ferrow::embedded::parseStatus(in);
  ferrow::embedded::parseWhoIs(in);
  return 0;
}
