#pragma once
// One live session with another computer. The session task runs the hello, the device-rule and
// account checks and the start marker, then reads and dispatches frames; a writer task drains the
// outgoing queue. Either task ending closes the connection, which ends the other.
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

class hub;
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

struct peer : std::enable_shared_from_this<peer> {
  peer(hub& h, connPtr c, node remote, sessionSetup setup = {});
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  hub& owner;
  const std::shared_ptr<routeSelector> router;

  // Lane state: `network` set means lanes are offered; `capable` is the hello's lanes result.
  dualState dual;
  parcelState parcels;

  const connPtr c;  // the session connection given by the transport
  // Written only by the session task before `ready`, under the registry lock; read freely by the
  // session's own tasks and under the registry lock (or after seeing `ready`) by others.
  node remote;
  std::atomic<bool> ready{false};
  std::atomic<int64_t> handshake{0};  // round-trip time of the start marker, ms
  std::atomic<int32_t> transfers{0};  // file streams running in this session
  textHolder activity;                // "发送"/"接收", then the meter's progress lines
  std::function<void()> remember;
  boundedQueue<outFrame> outgoing{outgoingMax};

  // Guards the four fields below. Taken only after the registry lock, never before it, and never
  // held across I/O.
  std::mutex mu;
  clip offered;         // the file offer (clipOffer) the other computer makes us; clipNone when none
  clip available;       // our file clip (clipFiles) offered to it; clipNone when none
  std::string dest;     // folder of the paste in progress from here; empty when none
  int64_t request = 0;  // offer id that paste asked for; 0 when none

  // The session task body: returns when the session has ended. Of `own` only ID and UserID are used.
  void run(const std::string& code, const node& own);
  // The writer task body, started by run.
  void write(const connPtr& stream, doneSignal& done);

  // Puts a frame for the writer without waiting. A full queue closes the session at once and
  // returns false.
  bool queue(frameKind kind, int64_t id, std::shared_ptr<const clip> x = nullptr, int64_t version = 0);
  // Starts a paste of the other computer's current offer into dest: sends the paste request.
  bool pull(const std::string& dest, const clip& offer);
  // Answers a received text or image once the clipboard side is done with it: verified when it
  // was written (or a newer change won), otherwise not written, so the sender never hears
  // success for a clip this computer could not put on its clipboard.
  void answerClip(int64_t id, bool written);
  // Marks the session not ready and closes its connections, lanes included; both tasks then end.
  void Close();
  // Drop the accepted lanes (and the ticket) or the dialled ones.
  void closeIn() { dual.closeIn(); }
  void closeOut() { dual.closeOut(); }
  // The connection route selection moved the frame stream to; null when it stayed.
  connPtr routed() const;
  // Progress callback for a transfer named name (the translated "发送" or "接收"): at most every
  // 160 ms, and always at the end, it writes the progress line to `activity` and the file status line.
  progressFn meter(std::string name);

  // Set once the session task has finished its clean-up; `failure` then holds the abort it ended
  // with, if any.
  bool waitEnded(clock::duration timeout) const { return ended_.waitUntil(clock::now() + timeout); }
  std::optional<error> failure() const;

  // Whether the other computer's text and image ids are clock stamps to order by (agreed in the
  // hello), and the identity this computer proved in it; both set before `ready`.
  bool ordered() const { return ordered_; }
  const std::string& self() const { return self_; }

 private:
  void body(const std::string& code, const node& own);
  void readFrames(conn& r);
  void readClipFrame(conn& r, frameKind kind, int64_t id);
  void readFileStream(conn& r, frameKind kind, int64_t id);
  void fileTail(frameKind kind, int64_t id);
  void writeFrame(conn& w, const outFrame& f);
  bool stale(const outFrame& f);
  void serve(conn& w, const outFrame& f);
  void finish(const std::optional<error>& abort);

  // Counts one running file stream for as long as it lives.
  struct transferMark {
    std::atomic<int32_t>& n;
    explicit transferMark(std::atomic<int32_t>& count) : n(count) { ++n; }
    ~transferMark() { --n; }
  };

  void setRouted(connPtr c);

  mutable std::mutex routedMu_;  // guards routed_
  connPtr routed_;
  bool closed_ = false;
  std::atomic<bool> started_{false};  // became ready at some point; ready itself is cleared by Close
  std::atomic<bool> receiving_{false};
  std::atomic<bool> sending_{false};
  bool ordered_ = false;
  std::string self_;
  const std::shared_ptr<parcelHandler> parcelFrames_;  // as installed when the session was made
  const helloRole role_;
  const std::function<void(bool verified)> proofChecked_;
  mutable std::mutex failureMu_;
  std::optional<error> failure_;
  doneSignal ended_;
};

using peerPtr = std::shared_ptr<peer>;

}  // namespace ferrow
