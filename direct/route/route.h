#pragma once
// Route selection: right after the start marker both sides of a direct or system-Tailscale
// session exchange route messages, test the addresses they have heard from each other against
// the other's tags, and the side with the more promising candidates dials them all at once. A
// trial that reaches the other computer on the plain LAN wins at once; otherwise the fastest that
// beats the session's round trip wins within the race time. Both sides then continue the frame
// stream on the winning connection.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/tls.h"
#include "core/node.h"
#include "direct/net/directnet.h"
#include "direct/pairing/handshake.h"
#include "session/session.h"

namespace ferrow {

// Control bytes on the session connection and on trial connections.
inline constexpr uint8_t raceStart = 0x61;    // "a", echoed
inline constexpr uint8_t pathConfirm = 0x60;  // "`" on the winning connection, echoed
inline constexpr uint8_t trialAsk = 0x5E;     // "^" from the accepting side of a trial
inline constexpr uint8_t trialAnswer = 0x5F;  // "_" back, and again as the confirmation
inline constexpr std::string_view modeRoute = "3";

inline constexpr std::size_t racedMax = 4;  // verified addresses raced; slots 1 to racedMax
inline constexpr auto trialDialTimeout = std::chrono::milliseconds(1300);
inline constexpr auto trialDeadline = std::chrono::milliseconds(1400);
inline constexpr auto raceTime = std::chrono::milliseconds(1800);
inline constexpr auto trialAcceptDeadline = std::chrono::seconds(2);
inline constexpr auto pathConfirmDeadline = std::chrono::seconds(5);

// One running selection, registered in the route book (directNet::routes) under its own ticket while it runs.
struct routeAttempt {
  std::mutex mu;  // guards the fields below
  bool closed = false;
  std::string remote;                       // trials from any other certificate are refused
  std::array<connPtr, racedMax + 1> slots;  // accepted trials by slot; slot 0 means none

  // Marks the attempt closed and closes every slot connection but keep.
  void finish(const connPtr& keep);
};

struct pathTrial {
  connPtr conn;  // none when the trial failed
  uint8_t slot = 0;
  bool lan = false;
  int64_t delay = 0;  // round trip of the confirmation, whole milliseconds
};

struct raceResult {
  connPtr conn;  // none when nothing won
  uint8_t slot = 0;
  bool lan = false;
  int64_t time = 0;
};

// The "3|ticket|slot" opening of a path trial.
std::string trialOpening(std::string_view ticket, uint8_t slot);

class router : public routeDoor, public std::enable_shared_from_this<router> {
 public:
  // dial empty: TCP to the address on d.tcpPort.
  static std::shared_ptr<router> create(directNet& d, dialFn dial = {});

  directNet& d;

  connPtr selectRoute(conn& session, node& remote, int64_t& rttMs) override;
  // Dials every address at once (slots numbered from 1 in list order) and returns the winner.
  raceResult racePaths(const std::vector<std::string>& addresses, const std::string& key,
                       const std::string& ticket, int64_t baseline);
  pathTrial testPath(const std::string& address, const std::string& key, const std::string& ticket,
                     uint8_t slot);
  bool acceptRoute(const connPtr& c, const std::string& key, std::string_view ticket,
                   std::string_view slot) override;

 private:
  router(directNet& net, dialFn dial) : d(net), dial_(std::move(dial)) {}

  const dialFn dial_;
};

}  // namespace ferrow
