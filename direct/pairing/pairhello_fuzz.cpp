// The other side's first message on a direct connection: the hello frame, its fields and the host
// name clean-up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/memconn.h"
#include "base/utf8.h"
#include "direct/pairing/pairhello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  memoryConn c(std::string(reinterpret_cast<const char*>(data), size), 7);
  try {
    std::string text = readHello(c);
    if (text.empty() || text.size() > helloTextMax) __builtin_trap();
    auto fields = helloFields(text);
    if (auto h = parsePairingHello(text)) {
      if (fields.size() != 3 || h->name.find('|') != std::string::npos) __builtin_trap();
      // Cleaning gives UTF-8, is idempotent and never grows the name.
      if (!validUtf8(h->name) || cleanHostName(h->name) != h->name || h->name.size() > fields[1].size())
        __builtin_trap();
      std::string again = helloText(h->userRequested, h->name, h->tag);
      if (again.size() > helloTextMax) __builtin_trap();
    }
  } catch (const abortError&) {
  }
  return 0;
}
