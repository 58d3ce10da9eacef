// Arbitrary bytes as parcel envelopes: each must end in a clean abort or a payload within its
// limits whose offer or entry, if it parses, keeps every rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/memconn.h"
#include "wire/parcel.h"
#include "wire/parcel_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  memoryConn c(std::string(reinterpret_cast<const char*>(data), size), 1 + size % 37);
  try {
    for (;;) {
      frameKind kind{static_cast<uint8_t>(14 + c.readU8() % 10)};
      std::string payload = readParcelPayload(c, kind);
      if (payload.size() > static_cast<std::size_t>(parcelPayloadMax)) __builtin_trap();
      if (kind == kindParcelOffer) {
        if (auto o = parseParcelOffer(payload))
          if (o->total < 0 || o->count < 1 || o->count > 50'000 || o->name.empty() ||
              encodeParcelOffer(*o) != payload)
            __builtin_trap();
      } else if (kind == kindParcelEntry) {
        if (auto e = decodeEntry(payload))
          if (e->size < -1 || e->rel.empty() || e->rel.size() > parcelRelMax || encodeEntry(*e) != payload)
            __builtin_trap();
      }
    }
  } catch (const abortError&) {
  }
  return 0;
}
