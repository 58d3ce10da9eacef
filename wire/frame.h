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

// What a clip holds. Not a frame kind: a copied file list goes out as a file offer (kindFileOffer),
// and kindFileStream carries the files themselves.
enum class clipKind : uint8_t { none = 0, text = 1, image = 2, files = 3, offer = 5 };

// Clipboard content as held, queued and sent.
struct clip {
  clipKind kind = clipKind::none;  // clipNone, clipText, clipImage, clipFiles, clipOffer
  std::string data;                // text as UTF-8, or the image bytes; empty for file clips
  std::vector<std::string> paths;  // clipFiles: absolute paths of the copied top-level items
  int64_t id = 0;                  // version number; tagged with fileOfferTag for file clips
  int32_t count = 0;               // clipOffer: number of top-level items offered
};

inline constexpr clipKind clipNone = clipKind::none;
inline constexpr clipKind clipText = clipKind::text;
inline constexpr clipKind clipImage = clipKind::image;
inline constexpr clipKind clipFiles = clipKind::files;  // copied here; goes out as a file offer
inline constexpr clipKind clipOffer = clipKind::offer;  // a file offer received from another computer

// The kind byte of a frame, as written and read.
enum class frameKind : uint8_t {};

// Frame kinds: the complete set. Anything else read from the wire is a protocol error.
inline constexpr frameKind kindKeepAlive{0};  // the header is the kind byte alone
inline constexpr frameKind kindText{1};
inline constexpr frameKind kindImage{2};
inline constexpr frameKind kindFileStream{3};
inline constexpr frameKind kindVerified{4};
inline constexpr frameKind kindFileOffer{5};
inline constexpr frameKind kindPasteRequest{6};
inline constexpr frameKind kindFilesUnavailable{7};
inline constexpr frameKind kindWithdrawal{8};
inline constexpr frameKind kindServeRequest{9};  // queue only, never on the wire
inline constexpr frameKind kindListingRequest{10};
inline constexpr frameKind kindListingReply{11};
inline constexpr frameKind kindLanePaste{12};   // paste request carrying a 32-byte lane ticket
inline constexpr frameKind kindLaneStream{13};  // file stream sent over the two lanes
inline constexpr frameKind kindParcelOffer{14};
inline constexpr frameKind kindParcelAccept{15};
inline constexpr frameKind kindParcelEntry{16};
inline constexpr frameKind kindParcelData{17};
inline constexpr frameKind kindParcelDigest{18};
inline constexpr frameKind kindParcelEnd{19};
inline constexpr frameKind kindParcelSaved{20};
inline constexpr frameKind kindParcelRefused{21};
inline constexpr frameKind kindParcelCancelled{22};
inline constexpr frameKind kindParcelFailed{23};
inline constexpr frameKind kindParcelFirst = kindParcelOffer;
inline constexpr frameKind kindParcelLast = kindParcelFailed;

inline constexpr bool isParcelKind(frameKind kind) {
  return kind >= kindParcelFirst && kind <= kindParcelLast;
}

// The frame that announces a clip of kind k: kindText or kindImage with the data, a file offer
// (kindFileOffer) for files.
inline constexpr frameKind frameOf(clipKind k) {
  switch (k) {
    case clipKind::text:
      return kindText;
    case clipKind::image:
      return kindImage;
    case clipKind::files:
    case clipKind::offer:
      return kindFileOffer;
    default:
      return kindKeepAlive;
  }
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
std::string headerBytes(frameKind kind, int64_t id);

// Each of these completes or throws abortError; none returns an error value.
// Writes the header in one write call.
void header(conn& w, frameKind kind, int64_t id);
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
// offer: a kindFileOffer header and the path count, 13 bytes.
void writeClip(conn& w, const clip& x);
// The same for a shared clip, with the digest it carries when shareClip made it.
void writeClip(conn& w, const std::shared_ptr<const clip>& x);
// Reads the body that follows a kindText, kindImage or kindFileOffer header and returns it as a
// clip of that kind and id. The clip is returned only once its body was read and checked in full.
// Large data is hashed on a second thread, behind the reads that fill it.
clip readClip(conn& r, frameKind kind, int64_t id);

}  // namespace ferrow
