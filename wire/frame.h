#pragma once
// The frame stream every session speaks, and the wire form of clipboard contents.
// All integers are little-endian; every received length is checked against its limit here, before
// anything is allocated.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/conn.h"

namespace ferrow {

// Clipboard content as held, queued and sent.
struct clip {
  uint8_t kind = 0;                // clipNone, clipText, clipImage, clipFiles, clipOffer
  std::string data;                // text as UTF-8, or the image bytes; empty for file clips
  std::vector<std::string> paths;  // clipFiles: absolute paths of the copied top-level items
  int64_t id = 0;                  // version number; tagged with fileOfferTag for file clips
  int32_t count = 0;               // clipOffer: number of top-level items offered
};

inline constexpr uint8_t clipNone = 0;
inline constexpr uint8_t clipText = 1;
inline constexpr uint8_t clipImage = 2;
inline constexpr uint8_t clipFiles = 3;  // copied here; goes out as a file offer
inline constexpr uint8_t clipOffer = 5;  // a file offer received from another computer

// One unit of a session's outgoing queue. `x` holds the clip for kinds 1 to 3, the lane ticket
// for the queue-only serve request, the payload for parcel frames.
struct frame {
  uint8_t kind = 0;
  int64_t id = 0;
  clip x;
};

// Frame kinds: the complete set. Anything else read from the wire is a protocol error.
inline constexpr uint8_t kindKeepAlive = 0;  // the header is the kind byte alone
inline constexpr uint8_t kindText = 1;
inline constexpr uint8_t kindImage = 2;
inline constexpr uint8_t kindFileStream = 3;
inline constexpr uint8_t kindVerified = 4;
inline constexpr uint8_t kindFileOffer = 5;
inline constexpr uint8_t kindPasteRequest = 6;
inline constexpr uint8_t kindFilesUnavailable = 7;
inline constexpr uint8_t kindWithdrawal = 8;
inline constexpr uint8_t kindServeRequest = 9;  // queue only, never on the wire
inline constexpr uint8_t kindListingRequest = 10;
inline constexpr uint8_t kindListingReply = 11;
inline constexpr uint8_t kindLanePaste = 12;   // paste request carrying a 32-byte lane ticket
inline constexpr uint8_t kindLaneStream = 13;  // file stream sent over the two lanes
inline constexpr uint8_t kindParcelOffer = 14;
inline constexpr uint8_t kindParcelAccept = 15;
inline constexpr uint8_t kindParcelEntry = 16;
inline constexpr uint8_t kindParcelData = 17;
inline constexpr uint8_t kindParcelDigest = 18;
inline constexpr uint8_t kindParcelEnd = 19;
inline constexpr uint8_t kindParcelSaved = 20;
inline constexpr uint8_t kindParcelRefused = 21;
inline constexpr uint8_t kindParcelCancelled = 22;
inline constexpr uint8_t kindParcelFailed = 23;
inline constexpr uint8_t kindParcelFirst = kindParcelOffer;
inline constexpr uint8_t kindParcelLast = kindParcelFailed;

inline constexpr bool isParcelKind(uint8_t kind) {
  return kind >= kindParcelFirst && kind <= kindParcelLast;
}

// A file clip's id carries this value in bits 32 to 63, so a listing request can be told apart
// from one for a text or image.
inline constexpr uint32_t fileOfferTag = 0x514D0113;
inline constexpr int64_t taggedId(int64_t version) {
  return static_cast<int64_t>(static_cast<uint64_t>(version) | (uint64_t{fileOfferTag} << 32));
}
inline constexpr bool hasOfferTag(int64_t id) {
  return (static_cast<uint64_t>(id) >> 32) == fileOfferTag;
}

// Limits of the bodies, checked before anything is allocated.
inline constexpr int64_t textMax = 16'777'216;    // bytes of UTF-8
inline constexpr int64_t imageMax = 100'663'296;  // 96 MiB
inline constexpr int32_t offerCountMin = 1;
inline constexpr int32_t offerCountMax = 50'000;
inline constexpr int32_t parcelPayloadMax = 131'072;  // per parcel frame
inline constexpr std::size_t digestSize = 32;         // SHA-256 after every clip body

// Aborts the running session task with the app's own text, looked up now.
[[noreturn]] void invalidData();          // "Invalid or changed data": any limit or check violation
[[noreturn]] void unsupportedProtocol();  // "Unsupported protocol": a frame kind not accepted here

// Appends v as sizeof(T) little-endian bytes.
template <class T>
void appendLE(std::string& out, T v) {
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(u >> (8 * i)));
}

// The frame header: the kind byte, then the id as 8 bytes unless the kind is 0.
std::string headerBytes(uint8_t kind, int64_t id);

// Each of these completes or throws abortError; none returns an error value.
// Writes the header in one write call.
void header(conn& w, uint8_t kind, int64_t id);
// Writes the bytes in one write call (nothing for none).
void send(conn& w, std::string_view bytes);
// Reads exactly n bytes. The caller checks n against its limit first.
std::string read(conn& r, std::size_t n);

// A clip shared read-only by every session it goes to. It carries the SHA-256 of its data, hashed
// at most once however many sessions send it, and for large data on a thread of its own beside the
// first data write, so the digest is ready about when the data has gone.
std::shared_ptr<const clip> shareClip(clip x);

// Text and image clips: header, length (one write), data (one write), SHA-256 (one write); large
// data is hashed on a second thread while it is written. A file clip (clipFiles) goes out as a file
// offer: header of kind 5 and the path count, 13 bytes.
void writeClip(conn& w, const clip& x);
// The same for a shared clip, with the digest it carries when shareClip made it.
void writeClip(conn& w, const std::shared_ptr<const clip>& x);
// Reads the body that follows a header of kind 1, 2 or 5 and returns it as a clip of that kind
// and id. The clip is returned only once its body was read and checked in full. Large data is
// hashed on a second thread, behind the reads that fill it.
clip readClip(conn& r, uint8_t kind, int64_t id);

}  // namespace ferrow
