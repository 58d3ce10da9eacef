#pragma once
// Two-lane transfers: the asking side hands out a one-time ticket with its paste request; the
// offering side, for a transfer of at least 1 MiB, dials two extra TLS connections to it, proves
// the ticket on each, announces the lanes in the frame stream and stripes the file stream over
// them. Whatever prevents the lanes before that announcement leaves the transfer to the frame
// stream; after it, a lane failure is a transfer failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/error.h"
#include "base/tls.h"
#include "direct/net/directnet.h"
#include "direct/pairing/handshake.h"
#include "session/dual.h"
#include "session/hub.h"
#include "session/peer.h"

namespace ferrow {

inline constexpr uint8_t laneTaken = 0x5D;  // "]" from the accepting side of a lane
inline constexpr std::string_view modeLane = "2";
inline constexpr int64_t laneMinimum = 1'048'576;  // smaller transfers stay in the frame stream
inline constexpr auto ticketLife = std::chrono::seconds(60);
inline constexpr auto laneDialTimeout = std::chrono::seconds(2);
inline constexpr auto laneOpenDeadline = std::chrono::seconds(3);
inline constexpr auto laneAcceptDeadline = std::chrono::seconds(5);

// The "2|TICKET|lane" opening of a lane, the ticket in upper-case hex.
std::string laneOpening(std::string_view ticket, int lane);

// One session's ticket and lanes, which the session keeps for the lanes code (dual.lanes()).
struct laneState {
  std::mutex mu;    // guards every field; never held across I/O
  std::string key;  // the current ticket in upper-case hex; empty when none
  clock::time_point expires{};
  laneSet in;   // accepted for the transfer this side receives
  laneSet out;  // dialled for the transfer this side sends
};

class dualLanes;

class dualLanes : public laneDoor {
 public:
  // The lanes of the sessions of h. dial empty: TCP to the address on d.tcpPort; now empty: the
  // steady clock, which ages tickets.
  static std::shared_ptr<dualLanes> create(directNet& d, sessionHub& h, dialFn dial = {},
                                           std::function<clock::time_point()> now = {});

  directNet& d;
  sessionHub& sessions;

  std::shared_ptr<laneState> attach() override { return std::make_shared<laneState>(); }
  std::string ticket(peer& p) override;
  bool sendPair(peer& p, conn& session, int64_t id, std::string_view ticket, const clip& offer) override;
  void receivePair(peer& p, int64_t id, const std::string& dest) override;
  void closeIn(laneState& s) override;
  void closeOut(laneState& s) override;

  // The handshake's hand-over of an accepted lane: to the session registered under the key the
  // lane proved in TLS, when that session's lanes are these.
  bool acceptLane(const connPtr& c, const std::string& key, std::string_view ticket, int lane) override;
  // Takes an accepted lane (TLS and hellos done) into p's incoming lanes when p is ready, may
  // receive from its computer, and ticket is its current, unexpired one; the lane number is 0 or
  // 1 and not yet taken. True when taken; false: the caller closes c.
  bool acceptLane(peer& p, const connPtr& c, std::string_view ticket, int lane);
  // Dials lane 0, then lane 1, to p's computer and opens both with ticket (raw bytes); none
  // when either fails, with every lane opened so far closed.
  std::optional<laneSet> openPair(peer& p, std::string_view ticket);

 private:
  dualLanes(directNet& net, sessionHub& h, dialFn dial, std::function<clock::time_point()> now)
      : d(net), sessions(h), dial_(std::move(dial)), now_(std::move(now)) {}
  clock::time_point now() const { return now_ ? now_() : clock::now(); }
  connPtr openLane(const std::string& address, const std::string& key, const std::string& ticket, int lane);

  const dialFn dial_;
  const std::function<clock::time_point()> now_;
};

}  // namespace ferrow
