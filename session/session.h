#pragma once
// What a session task is given and hands on: the transport's setup and route selection, the
// frames for its writer, the clips it passes to the clipboard side. The session is `peer` (peer.h).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/waitset.h"
#include "core/node.h"
#include "session/dual.h"
#include "session/parcels.h"
#include "wire/frame.h"
#include "wire/hello.h"

namespace ferrow {

class sessionHub;
struct peer;

// A received clip on its way to the clipboard side, with the local version given on receipt.
struct event {
  std::shared_ptr<peer> src;
  clip x;
  int64_t version = 0;
};

// The one byte both sides exchange after the hello; its round trip is the session's first RTT.
inline constexpr uint8_t startMarker = 0x5B;
inline constexpr std::size_t outgoingMax = 16;

// A frame for the writer. The clip is shared by every session it goes to: a broadcast never copies
// the data per session.
struct outFrame {
  frameKind kind{};
  int64_t id = 0;
  // kindText, kindImage, kindFileOffer: the clip; kindServeRequest: the lane ticket in data.
  std::shared_ptr<const clip> x;
  int64_t version = 0;  // kindText, kindImage: the change it was sent for
};

using noteFn = std::function<void(std::string_view)>;
using progressFn = std::function<void(int64_t done, int64_t total)>;

// A text that one thread replaces while others read it.
class textHolder {
 public:
  void set(std::string s) {
    std::lock_guard lock(mu_);
    text_ = std::move(s);
  }
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Route selection as a session sees it; direct networking installs it.
class routeSelector {
 public:
  virtual ~routeSelector() = default;
  // Runs on the session connection right after the start marker, both sides alike. May update
  // remote (path, verified addresses, tags) and rttMs. Returns the connection the frame stream
  // continues on, or null to stay. Throws abortError on any failure, which ends the session.
  virtual connPtr selectRoute(conn& session, node& remote, int64_t& rttMs) = 0;
};

// What the transport gives a new session besides its connection and the other computer.
struct sessionSetup {
  std::function<void()> remember;         // run once when the session is established
  std::shared_ptr<routeSelector> router;  // route selection is offered only with one
  std::shared_ptr<laneOwner> lanes;       // two-lane transfers are offered only with one
  // The side that accepted the connection checks the other's proof before sending its own.
  helloRole role = helloRole::dialler;
  // Told how the other's proof fared: true when it verified, false when it was wrong. Not called
  // when the hello ended before a proof arrived.
  std::function<void(bool verified)> proofChecked;
};

}  // namespace ferrow
