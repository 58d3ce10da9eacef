#pragma once
// The parcel envelope of direct send (the frames for which isParcelKind holds): header, a 4-byte
// payload length, the payload. Every length is checked here, before anything is allocated.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "wire/frame.h"

namespace ferrow {

// Offer payload: total (8), count (4), then a name of 1 to 2,048 bytes.
inline constexpr int32_t parcelOfferMin = 13;
inline constexpr int32_t parcelOfferMax = 2'060;
inline constexpr std::size_t parcelNameMax = 2'048;

struct offerFields {
  int64_t total = 0;
  int32_t count = 0;
  std::string name;
};

// Header (kind, id) and the 4-byte payload length.
inline constexpr std::size_t parcelHeadSize = 13;

// Reads a parcel envelope's payload length after its header, checking the length rules of the kind.
uint32_t readParcelLength(conn& r, frameKind kind);
// Reads a parcel envelope's payload after its header, checking the length rules of the kind.
std::string readParcelPayload(conn& r, frameKind kind);
// Writes the parcelHeadSize bytes of an envelope's head (kind, id, payload length n) at out.
void writeParcelHead(char* out, frameKind kind, int64_t id, std::size_t n);
// A whole envelope, written in one call.
std::string parcelEnvelope(frameKind kind, int64_t id, std::string_view payload);
std::string encodeParcelOffer(const offerFields& o);
// An offer payload, or none when it breaks the offer's rules.
std::optional<offerFields> parseParcelOffer(std::string_view payload);

}  // namespace ferrow
