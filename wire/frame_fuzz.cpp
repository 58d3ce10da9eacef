// Arbitrary bytes as the frame stream a session reads: whatever arrives must end in a clean abort,
// never a crash, a hang or an allocation beyond the body limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/memconn.h"
#include "base/utf8.h"
#include "wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  // Short reads as a socket gives them, varied by the input.
  memoryConn c(std::string(reinterpret_cast<const char*>(data), size), 1 + size % 61);
  try {
    for (;;) {
      frameKind kind{c.readU8()};
      if (kind == kindKeepAlive) continue;
      int64_t id = c.readI64();
      if (kind != kindText && kind != kindImage && kind != kindFileOffer) return 0;
      clip x = readClip(c, kind, id);
      bool sound =
          frameOf(x.kind) == kind && x.id == id &&
          (kind == kindFileOffer
               ? x.count >= offerCountMin && x.count <= offerCountMax && x.data.empty()
               : x.count == 0 && !x.data.empty() &&
                     static_cast<int64_t>(x.data.size()) <= (kind == kindText ? textMax : imageMax) &&
                     (kind != kindText || validUtf8(x.data)));
      if (!sound) __builtin_trap();
    }
  } catch (const abortError&) {
  }
  return 0;
}
