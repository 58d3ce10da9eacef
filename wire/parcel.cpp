/*
 * Reads and writes parcel frames: a head ending in a 4-byte payload length, then the payload.
 * Lengths are checked against the kind before any payload is read. Offers are encoded without
 * checks and validated when parsed.
 */
#include "wire/parcel.h"

#include "base/utf8.h"
#include "wire/little.h"

namespace ferrow {
namespace {

// Kinds that never carry a payload.
bool emptyKind(frameKind kind) {
  // The range test relies on the numeric order of the kinds, so a kind inserted between the two
  // ends counts as empty.
  return kind == kindParcelAccept || (kind >= kindParcelEnd && kind <= kindParcelFailed);
}

bool validParcelName(std::string_view name) {
  if (name.empty() || name.size() > parcelNameMax || name == "." || name == ".." || !validUtf8(name))
    return false;
  // The explicit length 6 keeps the final NUL in the set; a view built from the bare literal would
  // stop before it.
  return name.find_first_of(std::string_view("/\\:\r\n\0", 6)) == std::string_view::npos;
}

}  // namespace

uint32_t readParcelLength(conn& r, frameKind kind) {
  // Read as unsigned, so a negative length is just too large.
  uint32_t n = r.readU32();
  if (n > static_cast<uint32_t>(parcelPayloadMax) || (emptyKind(kind) && n != 0)) invalidData();
  return n;
}

std::string readParcelPayload(conn& r, frameKind kind) {
  return read(r, readParcelLength(r, kind));
}

void writeParcelHead(char* out, frameKind kind, int64_t id, std::size_t n) {
  std::string head = headerBytes(kind, id);
  appendLE(head, static_cast<int32_t>(n));
  head.copy(out, parcelHeadSize);
}

std::string parcelEnvelope(frameKind kind, int64_t id, std::string_view payload) {
  std::string out(parcelHeadSize, '\0');
  writeParcelHead(out.data(), kind, id, payload.size());
  out.append(payload);
  return out;
}

std::string encodeParcelOffer(const offerFields& o) {
  std::string p;
  appendLE(p, o.total);
  appendLE(p, o.count);
  return p + o.name;
}

std::optional<offerFields> parseParcelOffer(std::string_view s) {
  auto size = static_cast<int32_t>(s.size());
  // Must come first, because takeLE does not check the length itself.
  if (size < parcelOfferMin || size > parcelOfferMax) return std::nullopt;
  offerFields o;
  o.total = takeLE<int64_t>(s);
  o.count = takeLE<int32_t>(s);
  // The two takeLE calls have removed 12 bytes, so s now holds just the name.
  if (o.total < 0 || o.count < offerCountMin || o.count > offerCountMax || !validParcelName(s))
    return std::nullopt;
  o.name = std::string(s);
  return o;
}

}  // namespace ferrow
