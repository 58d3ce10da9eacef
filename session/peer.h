#pragma once
// One live session with another computer. The session task runs the hello, the device-rule and
// account checks and the start marker, then reads and dispatches frames; a writer task drains the
// outgoing queue. Either task ending closes the connection, which ends the other.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/conn.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/waitset.h"
#include "core/node.h"
#include "session/dual.h"
#include "session/parcels.h"
#include "session/session.h"
#include "wire/frame.h"
#include "wire/hello.h"

namespace ferrow {

class sessionHub;

struct peer : std::enable_shared_from_this<peer> {
  peer(sessionHub& h, connPtr c, node remote, sessionSetup setup = {});
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  sessionHub& owner;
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
  // The id of our text or image the other computer answered last (verified or not written): it
  // reached it. Shared, so that a record of what was sent can still ask once the session is gone.
  const std::shared_ptr<std::atomic<int64_t>> answered = std::make_shared<std::atomic<int64_t>>(0);
  std::function<void()> remember;
  boundedQueue<outFrame> outgoing{outgoingMax};

  // The file offer the other computer makes us; kind none when none.
  clip offered() const;
  // True while that offer is the one with this id.
  bool offers(int64_t id) const;
  // Replaces that offer: with the other computer's latest file offer, or none after anything else.
  void setOffered(clip x);
  // Our file clip offered to the other computer; kind none when none.
  clip available() const;
  // True while our file clip with this id is still the one offered to the other computer.
  bool serving(int64_t id) const;
  // Replaces it (with none when this computer's newest clip is no file); returns the one before.
  clip setAvailable(clip x);
  // The offer id of the paste asked for from here, until its stream ended or was refused; else 0.
  int64_t requested() const;
  // Forgets the paste in progress from here, as the end of its stream does.
  void endPaste();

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
  // The connection the frame stream runs on now.
  connPtr stream() const {
    connPtr r = routed();
    return r ? r : c;
  }
  // Bytes per second of the last file transfer of this session that ran to its end, either way;
  // 0 before the first.
  int64_t lastSpeed() const { return lastSpeed_.load(); }
  void noteTransfer(int64_t bytes, clock::duration took);
  // Progress callback for a transfer named name (the translated "发送" or "接收"): at most every
  // 160 ms, and always at the end, it writes the progress line to `activity` and the file status line.
  progressFn meter(std::string name);

  // Set once the session task has finished its clean-up; `failure` then holds the abort it ended
  // with, if any.
  bool waitEnded(clock::duration timeout) const { return ended_.waitUntil(clock::now() + timeout); }
  std::optional<error> failure() const;

  // Under the registry lock: true, and marked to end quietly, when the session has been ready for
  // at least `after`, or was ready and is ending; a new connection from the same computer then
  // takes its place.
  bool supersedes(clock::duration after);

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

  // Guards the four fields below; never held across I/O. Lock order: the hub's registry lock
  // (regMu_) before this one, never the other way.
  mutable std::mutex mu_;
  clip offered_;         // the clipOffer the other computer makes us; clipNone when none
  clip available_;       // our clipFiles offered to it; clipNone when none
  std::string dest_;     // folder of the paste in progress from here; empty when none
  int64_t request_ = 0;  // offer id that paste asked for; 0 when none

  mutable std::mutex routedMu_;  // guards routed_
  connPtr routed_;
  std::atomic<int64_t> lastSpeed_{0};
  bool closed_ = false;
  std::atomic<bool> started_{false};  // became ready at some point; ready itself is cleared by Close
  std::atomic<clock::rep> readySince_{0};
  std::atomic<bool> replaced_{false};  // a newer session of the same computer took its place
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
