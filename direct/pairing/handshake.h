#pragma once
// The pairing handshake of a directNet: dialling with alternates, mutual TLS with the device
// identities, the pairing hellos, the trust decision, the confirmation both users give after
// comparing the same code, the agreement byte, and the hand-over of the TLS connection to a new
// session. Every connection to the TCP port, accepted or dialled, runs through it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/tls.h"
#include "core/node.h"
#include "direct/net/candidate.h"
#include "direct/net/directnet.h"
#include "session/session.h"

namespace ferrow {

// An accepted connection that has not completed TLS by then is dropped.
inline constexpr auto tlsDeadline = std::chrono::seconds(2);
// Dial time-out while alternates remain, and for the last address.
inline constexpr std::chrono::milliseconds dialAlternate{1300};
inline constexpr std::chrono::milliseconds dialLast{4000};
// Connection deadline up to the reservation, and from then on (room for the 75-second question).
inline constexpr auto helloDeadline = std::chrono::seconds(8);
inline constexpr auto confirmDeadline = std::chrono::seconds(100);
// Sent by each side after its decision, and expected back.
inline constexpr uint8_t agreementByte = 0x5C;
// Other addresses of a picked candidate tried after its own.
inline constexpr std::size_t candidateAlternatesMax = 4;
// Characters of the confirmation code.
inline constexpr std::size_t codeLength = 12;

// What the handshake asks of the app.
class pairingHost {
 public:
  virtual ~pairingHost() = default;
  // The user's confirmation of a new pairing; gone tells whether the other side has hung up
  // meanwhile. Called on handshake tasks.
  virtual bool confirm(const node& n, const std::function<bool()>& gone) = 0;
  // The own system-Tailscale node identifier as last reported; empty: none. Called on handshake
  // tasks.
  virtual std::string tailscaleID() = 0;
};

// Route selection for the direct sessions that are not bridged, and the side of it that takes
// over an accepted path trial (mode "3") from key into the attempt of ticket. True when taken (the
// handshake leaves it open); false: the caller closes it.
class routeDoor : public routeSelector {
 public:
  virtual bool acceptRoute(const connPtr& c, const std::string& key, std::string_view ticket,
                           std::string_view slot) = 0;
};

// The owner of the lanes of the direct sessions that are not bridged, and the side of it that
// takes over an accepted lane (mode "2", lane 0 or 1) for the session registered under key. True
// when taken; false: the caller closes c.
class laneDoor : public laneOwner {
 public:
  virtual bool acceptLane(const connPtr& c, const std::string& key, std::string_view ticket, int lane) = 0;
};

// The sessions are the ones direct networking was given (directNet::sessions).
struct pairingOptions {
  // Null: nothing new can be paired and no tag is sent.
  pairingHost* host = nullptr;
  // Null: no route selection, and path trials are refused.
  std::shared_ptr<routeDoor> router;
  // Null: no lanes, and lanes are refused.
  std::shared_ptr<laneDoor> lanes;
  // Empty: TCP to the address on d.tcpPort.
  dialFn dial;
  // Empty: the system's host name.
  std::function<std::string()> hostName;
  // Empty: the steady clock. Ages the prompt records.
  std::function<clock::time_point()> now;
};

// The first codeLength characters of digest(smaller key + larger key), byte-wise order: the same
// on both computers.
std::string confirmationCode(std::string_view a, std::string_view b);

class pairingService {
 public:
  // Installs itself as d's handshake (d.setQueue).
  static std::unique_ptr<pairingService> create(directNet& d, pairingOptions options);
  // Uninstalls itself and ends d's tasks (d.shutdown), since its handshakes run on them. Close
  // the question queue first, so that no handshake waits for an answer.
  ~pairingService();
  pairingService(const pairingService&) = delete;
  pairingService& operator=(const pairingService&) = delete;

  directNet& d;

  // A pairing the user asked for: checks the address, says what happens and dials it, then the
  // alternates.
  void pair(const std::string& address, const std::vector<std::string>& alternates);
  // Pairs a picked candidate with the other addresses the same computer was heard at. False when
  // sync is paused or the candidate is no longer offered.
  bool pairCandidate(const candidatePtr& c);
  // Starts a handshake task for an accepted connection (address empty) or for an address to
  // dial, expecting key (empty: a new pairing) and trying the alternates after a failure.
  // Refused silently (c closed) when paused, when handshakesMax of its kind (accepted or dialled)
  // are in progress, when its remote address holds pendingPerAddressMax accepted ones, or when the
  // address is being dialled already.
  void queue(connPtr c, const std::string& address, const std::string& key,
             std::vector<std::string> alternates);
  // Runs the handshake on a TCP connection. pathAddress, when given, is the address the
  // connection stands for (remote access: the other computer's overlay address over a relayed
  // loopback connection); the node is then Embedded. True when a session was started; on false
  // the caller closes c.
  bool handshake(const connPtr& c, bool dialled, const std::string& expected,
                 const std::optional<std::string>& pathAddress = std::nullopt);
  // The trust decision for the other side's key at the path address. Allowed adds the key to
  // joining; the caller removes it when the handshake ends.
  reservation reserve(const std::string& key, const std::string& path, bool dialled, bool userRequested);

 private:
  pairingService(directNet& net, pairingOptions options);
  void run(connPtr c, const std::string& address, const std::string& key, std::vector<std::string> alternates,
           int64_t generation, const std::string& from);
  bool exchange(const connPtr& c, bool dialled, const std::string& expected,
                const std::optional<std::string>& pathAddress);
  rememberFn rememberer(const std::string& key, bool dialled, const std::string& path) const;
  // Whether a failed handshake with key may go on to the next alternate.
  bool retryable(const std::string& key) const;

  const pairingOptions options_;
};

}  // namespace ferrow
