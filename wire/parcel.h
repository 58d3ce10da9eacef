#pragma once
// The parcel envelope of direct send (frame kinds 14 to 23): header, a 4-byte payload length, the
// payload. Every length is checked here, before anything is allocated.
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

// Reads a parcel envelope's payload after its header, checking the length rules of the kind.
std::string readParcelPayload(conn& r, frameKind kind);
std::string encodeParcelOffer(const offerFields& o);
// An offer payload, or none when it breaks the offer's rules.
std::optional<offerFields> parseParcelOffer(std::string_view payload);

}  // namespace ferrow
