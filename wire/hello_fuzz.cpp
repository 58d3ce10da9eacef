// Arbitrary bytes as the other side of the connection hello: every one must end in a clean abort.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/memconn.h"
#include "wire/hello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  memoryConn c(std::string(reinterpret_cast<const char*>(data), size), 1 + size % 37);
  try {
    auth(c, (size / 37) % 2 ? helloRole::acceptor : helloRole::dialler, "4821", "KEY-A", "KEY-B", true, true);
    // The proof covers a fresh random nonce of ours: no input can know it in advance.
    __builtin_trap();
  } catch (const abortError&) {
  }
  return 0;
}
