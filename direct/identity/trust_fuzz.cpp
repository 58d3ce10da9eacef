// The trust-store reader on arbitrary file contents. The first byte chooses whether the input
// follows a correct group line, so that most inputs reach the line parser.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/crypto.h"
#include "direct/identity/trust.h"
#include "direct/net/ipv4.h"

using namespace ferrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string group = groupLine("1234");
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string content = (data[0] & 1) ? group + "\n" + body : body;
  trustStore t = parseTrust(content, group);

  for (const auto& [key, address] : t.saved)
    if (!hexKey(key) || (address != "-" && !validIP(address))) std::abort();
  for (const auto& [key, list] : t.routes) {
    if (!t.saved.contains(key) || list.empty() || list.size() > altMax) std::abort();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!validIP(list[i])) std::abort();
      for (std::size_t j = 0; j < i; ++j)
        if (list[i] == list[j]) std::abort();
    }
  }
  // What is written reads back the same.
  trustStore back = parseTrust(encodeTrust(group, t.saved, t.routes), group);
  if (back.saved != t.saved || back.routes != t.routes) std::abort();
  return 0;
}
