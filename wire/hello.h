#pragma once
// The connection hello: the first exchange of every session. It proves to each side that the other
// holds the same sync code without sending it, binds the session to the pair of identities each
// side believes it talks to, and agrees on optional capabilities through markers in the nonces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/conn.h"
#include "base/error.h"

namespace ferrow {

// "TQM3" read as a little-endian 32-bit integer.
inline constexpr uint32_t helloMagic = 0x334D5154;
inline constexpr std::size_t nonceSize = 32;
inline constexpr std::size_t proofSize = 32;
// Bytes travelling in each direction: magic, nonce, proof.
inline constexpr std::size_t helloSize = 4 + nonceSize + proofSize;

// Both sides must use the same texts, or no proof ever verifies.
inline constexpr std::string_view sessionLabel = "QM4/session/1";
inline constexpr std::string_view proofTag = "QM4|";

// Capability markers written over the random nonce.
inline constexpr std::string_view laneMarker = "FR2LANE!";    // bytes 0-7, when lanes are offered
inline constexpr std::string_view parcelMarker = "FRDROP1!";  // bytes 8-15, always
inline constexpr std::string_view routeMarker = "FRR1";       // bytes 16-19, when route selection is offered
inline constexpr std::string_view orderMarker = "FRO1";       // bytes 20-23, always
inline constexpr std::size_t laneMarkerAt = 0;
inline constexpr std::size_t parcelMarkerAt = 8;
inline constexpr std::size_t routeMarkerAt = 16;
inline constexpr std::size_t orderMarkerAt = 20;

// Who proves first. A proof is keyed by a four-digit code over values a stranger can learn (both
// identities, both nonces), so whoever receives one can test every code offline. The accepting side
// therefore reads and checks the other's proof before it sends its own: whoever dials in gets one
// guess per connection and nothing to test. The dialling side proves first, as every side did
// before, so that installed peers keep working; it dials only computers it already trusts.
enum class helloRole { dialler, acceptor };

// The other side's proof arrived and was wrong: a different sync code or a guess. The text is the
// same as for any other invalid data.
class wrongProof : public abortError {
 public:
  using abortError::abortError;
};

// What both sides agreed on. Lanes and route hold on both sides or on neither.
struct helloResult {
  bool lanes = false;    // two-lane transfer: offered here and by the other side
  bool parcels = false;  // direct send: the other side accepts parcel frames
  bool route = false;    // route selection: offered here and by the other side
  // Clip ids are clock stamps on both sides: received texts and images are ordered by them.
  bool ordered = false;
};

// Runs the hello on the bare session connection, under the deadline the caller has set.
// Returns only once the other side's proof verified; any failure throws abortError (wrongProof
// when the other's proof was read and did not verify).
helloResult auth(conn& c, helloRole role, std::string_view syncCode, std::string_view ownIdentity,
                 std::string_view otherIdentity, bool offerLanes, bool offerRoute);

}  // namespace ferrow
