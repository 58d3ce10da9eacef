// The listing reply built from any names and sizes a file tree can hold, as a peer's listing
// request gets it: the peer must be able to parse it back exactly, and a name beyond the limits
// must turn the whole reply into the empty one, never into a reply with lengths that lie.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/memconn.h"
#include "wire/frame.h"
#include "wire/listing.h"

namespace {

// The input as little-endian fields; past its end everything reads as zero.
struct cursor {
  const uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  uint64_t take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i, ++at)
      if (at < n) v |= uint64_t{p[at]} << (8 * i);
    return v;
  }
  bool done() const { return at >= n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  cursor in{data, size};
  auto id = static_cast<int64_t>(in.take(8));
  // Each group is a name and a size repeated, so that a short input still reaches the 16 MiB
  // limit of all names; the bytes of a name come from the input and repeat when it runs short.
  std::vector<listingRecord> records;
  std::size_t names = 0;
  while (!in.done() && records.size() < 20'000) {
    auto length = static_cast<std::size_t>(in.take(2) % (listingNameMax + 64));
    // Mostly few, sometimes thousands: 8,192 names of 2,048 bytes are the 16 MiB.
    std::size_t repeat = std::size_t{1} << (in.take(1) % 14);
    auto fileSize = static_cast<int64_t>(in.take(8));
    std::string name;
    name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char>(data[(in.at + i) % size]));
    in.at += std::min<std::size_t>(length, 16);
    for (std::size_t k = 0; k < repeat && records.size() < 20'000 && names < 20'000'000; ++k) {
      records.push_back({name, fileSize});
      names += name.size();
    }
  }

  bool fits = names <= listingNamesMax;
  for (const auto& r : records) fits = fits && r.name.size() <= listingNameMax;

  memoryConn out;
  writeListing(out, id, records);
  memoryConn reply(out.written());
  try {
    if (frameKind{reply.readU8()} != kindListingReply || reply.readI64() != id) __builtin_trap();
    int32_t count = reply.readI32();
    if (count != (fits ? static_cast<int32_t>(records.size()) : 0)) __builtin_trap();
    for (int32_t i = 0; i < count; ++i) {
      const auto& want = records[static_cast<std::size_t>(i)];
      int32_t length = reply.readI32();
      if (length < 0 || static_cast<std::size_t>(length) != want.name.size()) __builtin_trap();
      if (read(reply, want.name.size()) != want.name || reply.readI64() != want.size) __builtin_trap();
    }
  } catch (const abortError&) {
    __builtin_trap();  // the reply ended before its own lengths said
  }
  if (reply.unread() != 0) __builtin_trap();
  return 0;
}
