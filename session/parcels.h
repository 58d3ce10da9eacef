#pragma once
// The session's side of direct send. Every hello announces that this computer takes parcel
// frames, so a session whose other side agreed must read them; until the direct-send layer
// installs its handler, each offer is refused, which the sender shows as declined.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/queue.h"
#include "wire/frame.h"
#include "wire/parcel.h"

namespace ferrow {

struct peer;

inline constexpr std::size_t parcelWireMax = 4;  // parcel frames with payload waiting for the writer

// One whole parcel envelope (header, length, payload), written in one call: a data frame is one
// TLS write. Shared: the sender may still be hashing the payload while it goes out.
struct parcelBytes {
  std::shared_ptr<const char> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// An envelope made as a string.
parcelBytes parcelBytesOf(std::string envelope);

struct parcelState {
  std::atomic<bool> capable{false};  // the hello agreed on direct send
  boundedQueue<parcelBytes> wire{parcelWireMax};
  doneSignal stop;   // closed when the session ends
  int64_t last = 0;  // highest incoming offer id seen; reader thread only
};

// Handles parcel frames (isParcelKind) of sessions whose hello agreed on them.
class parcelHandler {
 public:
  virtual ~parcelHandler() = default;
  // On the reader thread, right after the header: reads the envelope and payload from r. Throws
  // abortError for a protocol violation, which ends the session.
  virtual void frame(peer& p, conn& r, frameKind kind, int64_t id) = 0;
  // When the session ends, after `stop` of its parcel state is closed.
  virtual void stop(peer& p) = 0;
};

// Takes no parcels: checks each envelope as the protocol requires, answers every valid offer with
// a refused frame and ignores the rest (no parcel is ever in progress).
class refuseParcels : public parcelHandler {
 public:
  void frame(peer& p, conn& r, frameKind kind, int64_t id) override;
  void stop(peer&) override {}
};

}  // namespace ferrow
