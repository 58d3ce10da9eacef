#include "session/parcels.h"

#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include "session/session.h"

namespace ferrow {
namespace {

// Kinds that never carry a payload.
bool emptyKind(frameKind kind) {
  return kind == kindParcelAccept || (kind >= kindParcelEnd && kind <= kindParcelFailed);
}

template <class T>
T takeLE(std::string_view& s) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<U>(static_cast<unsigned char>(s[i])) << (8 * i);
  s.remove_prefix(sizeof(T));
  return static_cast<T>(v);
}

bool validParcelName(std::string_view name) {
  if (name.empty() || name.size() > parcelNameMax || name == "." || name == ".." || !validUtf8(name))
    return false;
  return name.find_first_of(std::string_view("/\\:\r\n\0", 6)) == std::string_view::npos;
}

}  // namespace

std::string readParcelPayload(conn& r, frameKind kind) {
  // Read as unsigned, so a negative length is just too large.
  uint32_t n = r.readU32();
  if (n > static_cast<uint32_t>(parcelPayloadMax) || (emptyKind(kind) && n != 0)) invalidData();
  return read(r, n);
}

void refuseParcels::frame(peer& p, conn& r, frameKind kind, int64_t id) {
  std::string payload = readParcelPayload(r, kind);
  if (kind != kindParcelOffer) return;  // nothing of ours is in progress for any other frame

  auto size = static_cast<int32_t>(payload.size());
  if (id <= p.parcels.last || size < parcelOfferMin || size > parcelOfferMax) invalidData();
  p.parcels.last = id;
  std::string_view s = payload;
  auto total = takeLE<int64_t>(s);
  auto count = takeLE<int32_t>(s);
  if (total < 0 || count < offerCountMin || count > offerCountMax || !validParcelName(s)) invalidData();
  p.queue(kindParcelRefused, id);
}

}  // namespace ferrow
