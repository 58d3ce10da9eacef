/*
 * Runs the handshake that opens a connection and settles its optional features. auth swaps a magic
 * number and a nonce with the other side, then a keyed hash each way that shows knowledge of the
 * sync code. Capability markers sit inside the nonces, so the hashes cover them as well. Any
 * mismatch throws before a result is returned.
 */
#include "wire/hello.h"

#include <array>
#include <cstring>
#include <string>

#include "base/crypto.h"
#include "core/locale.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

using nonce = std::array<uint8_t, nonceSize>;

// No bounds check: at plus the marker length must stay within the nonce. The furthest marker ends
// at 20 + 4 = 24 of 32 bytes.
bool hasMarker(const nonce& n, std::size_t at, std::string_view marker) {
  return std::memcmp(n.data() + at, marker.data(), marker.size()) == 0;
}

void putMarker(nonce& n, std::size_t at, std::string_view marker) {
  std::memcpy(n.data() + at, marker.data(), marker.size());
}

// Both ends must build the same text, so the prover always comes first: A proving to B gives
// "QM4|A|B|", A's nonce in hex, "|", B's nonce in hex. B checks it by passing its own values
// second.
sha256Digest proof(const sha256Digest& key, std::string_view prover, std::string_view verifier,
                   const nonce& proverNonce, const nonce& verifierNonce) {
  std::string text(proofTag);
  text += prover;
  text += '|';
  text += verifier;
  text += '|';
  text += hexUpper(proverNonce.data(), proverNonce.size());
  text += '|';
  text += hexUpper(verifierNonce.data(), verifierNonce.size());
  return hmacSha256(key, text);
}

std::string_view bytes(const auto& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

}  // namespace

helloResult auth(conn& c, helloRole role, std::string_view syncCode, std::string_view ownIdentity,
                 std::string_view otherIdentity, bool offerLanes, bool offerRoute) {
  std::string keyText(sessionLabel);
  keyText += syncCode;
  const sha256Digest key = sha256(keyText);

  nonce own;
  secureRandom(own.data(), own.size());
  // Markers go in after the random fill, which would otherwise overwrite them.
  if (offerLanes) putMarker(own, laneMarkerAt, laneMarker);
  putMarker(own, parcelMarkerAt, parcelMarker);
  if (offerRoute) putMarker(own, routeMarkerAt, routeMarker);
  putMarker(own, orderMarkerAt, orderMarker);

  // Magic and nonce give nothing away: both sides write them before reading, and the proofs that
  // follow go in opposite orders by role, so no pair of roles waits on the other.
  std::string magic;
  appendLE(magic, helloMagic);
  send(c, magic);
  send(c, bytes(own));

  if (c.readU32() != helloMagic) invalidData();
  nonce other;
  c.readFull(other.data(), other.size());

  auto prove = [&] { send(c, bytes(proof(key, ownIdentity, otherIdentity, own, other))); };
  if (role == helloRole::dialler) prove();
  const sha256Digest expected = proof(key, otherIdentity, ownIdentity, other, own);
  sha256Digest got;
  c.readFull(got.data(), got.size());
  // Constant time, so timing does not reveal how many leading bytes matched.
  if (!constantTimeEqual(got.data(), expected.data(), expected.size()))
    throw wrongProof(tr("数据无效或文件已改变"), std::make_error_code(std::errc::bad_message));
  if (role == helloRole::acceptor) prove();

  // Only now: the markers are covered by both proofs.
  helloResult r;
  r.lanes = offerLanes && hasMarker(other, laneMarkerAt, laneMarker);
  r.parcels = hasMarker(other, parcelMarkerAt, parcelMarker);
  r.route = offerRoute && hasMarker(other, routeMarkerAt, routeMarker);
  r.ordered = hasMarker(other, orderMarkerAt, orderMarker);
  return r;
}

}  // namespace ferrow
