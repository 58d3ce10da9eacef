/*
 * Builds exact-length and little-endian integer reads on readSome, whose exceptions pass straight
 * through, so a number cut short by end of stream is never returned.
 */
#include "base/conn.h"

#include <cstring>

namespace ferrow {

void conn::readFull(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    std::size_t got = readSome(p, n);
    p += got;
    n -= got;
  }
}

namespace {
template <class T>
T readLE(conn& c) {
  unsigned char b[sizeof(T)];
  c.readFull(b, sizeof b);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  // Lowest byte first, whatever the host's order: 01 02 00 00 gives 1 + 2 * 256 = 513.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(b[i]) << (8 * i);
  return static_cast<T>(v);
}
}  // namespace

uint8_t conn::readU8() {
  return readLE<uint8_t>(*this);
}
int32_t conn::readI32() {
  return readLE<int32_t>(*this);
}
uint32_t conn::readU32() {
  return readLE<uint32_t>(*this);
}
int64_t conn::readI64() {
  return readLE<int64_t>(*this);
}

}  // namespace ferrow
