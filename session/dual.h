#pragma once
// The session's side of two-lane transfers: the lane facts every session carries, and the narrow
// interface through which it reaches the lanes' owner, which direct networking installs on the
// sessions its handshake makes. Without an owner a session offers no lanes and never uses them.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "wire/frame.h"

namespace ferrow {

struct peer;

inline constexpr std::size_t ticketSize = 32;  // lane ticket of a kindLanePaste request

// Lane 0 and lane 1; either may be absent.
struct laneSet {
  std::array<connPtr, 2> lane;

  bool full() const { return lane[0] && lane[1]; }
  // Closes both lanes that are present.
  void close() const;
};

// One session's ticket and lanes. Defined by the lanes' owner, which alone reads or changes it;
// the session only keeps it for as long as it lives and hands it back.
struct laneState;

// What a session calls of the lanes' owner. Every call but the two closes runs on one of the
// session's own tasks.
class laneOwner {
 public:
  virtual ~laneOwner() = default;
  // The state of one new session, made with it.
  virtual std::shared_ptr<laneState> attach() = 0;
  // A new ticket for p, replacing the previous one: its 32 raw bytes. On the writer, when it
  // sends a paste request on a lane-capable session with the setting on.
  virtual std::string ticket(peer& p) = 0;
  // On the writer, for a paste request that carried ticket: true when the whole transfer went
  // over two lanes; false when nothing was sent and the caller must use the frame stream. Once
  // the lanes are announced every failure throws abortError, which ends the session.
  virtual bool sendPair(peer& p, conn& session, int64_t id, std::string_view ticket, const clip& offer) = 0;
  // On the reader, for a kindLaneStream frame the session accepted (its id is the pending request, dest
  // its folder): receives the striped stream into dest. Throws abortError.
  virtual void receivePair(peer& p, int64_t id, const std::string& dest) = 0;
  // Takes the accepted lanes and forgets the ticket, then closes them.
  virtual void closeIn(laneState& s) = 0;
  // Takes the dialled lanes, then closes them.
  virtual void closeOut(laneState& s) = 0;
};

class dualState {
 public:
  explicit dualState(std::shared_ptr<laneOwner> owner)
      : network(std::move(owner)), lanes_(network ? network->attach() : nullptr) {}

  const std::shared_ptr<laneOwner> network;  // offered lanes only with one
  std::atomic<bool> capable{false};          // the hello agreed on lanes
  std::atomic<int64_t> sent{0};              // completed two-lane sends
  std::atomic<int64_t> received{0};          // completed two-lane receives

  // The owner's state of this session; only with an owner.
  laneState& lanes() const { return *lanes_; }
  void closeIn() {
    if (network) network->closeIn(*lanes_);
  }
  void closeOut() {
    if (network) network->closeOut(*lanes_);
  }

 private:
  const std::shared_ptr<laneState> lanes_;
};

}  // namespace ferrow
