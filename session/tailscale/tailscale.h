#pragma once
// The system Tailscale transport: when the installed Tailscale client runs and is signed in, the
// other computers of the tailnet are found in its status report and reached directly over the
// tailnet on TCP 39481. Every connection made or accepted goes to hub::accept, which identifies
// and authenticates the other side.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tasks.h"
#include "core/locale.h"
#include "core/node.h"
#include "session/hub.h"
#include "session/tailscale/throttle.h"

namespace ferrow {

inline constexpr uint16_t tailscalePort = 39481;
// mapTS's error when no client program gives a usable report (translated as it is made).
inline constexpr const char* tailscaleNotConnected = N_("请先连接 Tailscale");

// The client's status report, of which only these members are read.
struct netmap {
  node Self;
  std::map<std::string, node> Peer;  // by the report's own peer keys
  std::string BackendState;
};

// Decodes a status report (member names in any letter case); fails on JSON that is not one.
result<netmap> decodeNetmap(std::string_view json);
// A signed-in, running node with an overlay address.
bool usable(const netmap& m);
// The peers worth a session: with an ID and an overlay address, running a system the app runs on.
std::map<std::string, node> tailCandidates(const netmap& m);

// The transport's timings. The defaults are the protocol's; tests shorten them.
struct tailscaleTimes {
  clock::duration report = std::chrono::seconds(8);      // whole status query, all programs
  clock::duration retry = std::chrono::seconds(4);       // without a usable report
  clock::duration cycle = std::chrono::seconds(14);      // one listener, then a fresh report
  clock::duration acceptWait = std::chrono::seconds(1);  // each wait for an incoming connection
  clock::duration pausedPoll = std::chrono::seconds(1);
  clock::duration dialDelay = std::chrono::milliseconds(2300);  // for the larger node identifier
  std::chrono::milliseconds dialTimeout{3500};
};

class tailscaleLink {
 public:
  explicit tailscaleLink(sessionHub& sessions, tailscaleTimes times = {});
  ~tailscaleLink();  // shutdown()
  tailscaleLink(const tailscaleLink&) = delete;
  tailscaleLink& operator=(const tailscaleLink&) = delete;

  sessionHub& sessions;
  const tailscaleTimes times;
  // Set before start(): the client programs tried in order, and the TCP port.
  std::vector<std::string> programs = {"/usr/bin/tailscale", "/usr/local/bin/tailscale",
                                       "/usr/sbin/tailscale"};
  uint16_t port = tailscalePort;
  // Empty: the system's host name.
  std::function<std::string()> hostName;

  // The first usable report of the programs that exist, within times.report; otherwise the error
  // tailscaleNotConnected.
  result<netmap> mapTS();
  // Keeps the tailnet sessions up until shutdown.
  void discovery();
  // Runs discovery on a task of its own.
  void start();
  // Ends discovery and its dial tasks; idempotent. Not from one of its own tasks.
  void shutdown();

  // A connection that came in on the listener: from a candidate's address whose failed hellos do
  // not make it wait, it becomes a session that checks the other's proof before sending its own;
  // any other is closed.
  void incoming(connPtr c, const node& self, const std::map<std::string, node>& candidates);

  // The own node's ID while the report is usable, else empty: the handshake and accept derive the
  // tailnet identity from it.
  std::string ownID() const;
  // The own node's label while the report is usable, else the host name.
  std::string ownName() const;

 private:
  void noTailnet();
  void cycle(const netmap& m);
  void dial(const node& self, const node& peer);
  // Starts a session with peer on c, its hello's outcome counted by the throttle.
  void launch(connPtr c, const node& self, const node& peer, helloRole role);
  // Sleeps d or until shutdown; false once shutting down.
  bool rest(clock::duration d);
  bool closing() const;

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable wake_;
  bool closing_ = false;
  bool started_ = false;
  std::string ownID_;
  std::string ownName_;

  // Shared with the sessions, which may end after this transport.
  const std::shared_ptr<helloThrottle> throttle_ = std::make_shared<helloThrottle>();
  taskGroup tasks_;
};

}  // namespace ferrow
