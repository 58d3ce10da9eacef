#pragma once
// The temporary overlay node the bridge runs: what it reports and what it can do. The records
// carry the fields of the node daemon's status and who-is answers that the bridge relies on.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/io/context.h"
#include "network/io/outcome.h"
#include "network/io/socket.h"

namespace ferrow::embedded {

struct peerStatus {
  std::string ID;  // stable node identifier; empty before sign-in
  int64_t UserID = 0;
  std::string HostName;
  bool Online = false;
  bool Expired = false;
  std::vector<std::string> TailscaleIPs;
};

struct nodeStatus {
  std::string Version;
  std::string BackendState;  // NoState, NeedsLogin, NeedsMachineAuth, Stopped, Starting, Running
  std::string AuthURL;
  std::optional<peerStatus> Self;
  std::map<std::string, peerStatus> Peer;  // keyed by node key
};

struct whoIsAnswer {
  bool hasNode = false;
  std::string StableID;
  int64_t User = 0;
};

struct nodeSettings {
  std::string stateDir;  // private folder (mode 0700) the node keeps its socket and logs in
  std::string hostName;
  bool ephemeral = true;  // the node leaves the tailnet when it logs out or goes away
};

// One tailnet listener. Its connections are not yet checked: their remote address is the tailnet
// peer's, for the caller's who-is.
class overlayListener {
 public:
  virtual ~overlayListener() = default;
  // Pollable: readable when a connection may be waiting.
  virtual int fd() const = 0;
  virtual outcome<connection> accept(const context& ctx) = 0;
  // Closes inbound again; a failure has ended the node (nodeEnded).
  virtual outcome<> close() = 0;
};

class overlayNode {
 public:
  virtual ~overlayNode() = default;
  // Starts the node once; later calls return the first call's outcome.
  virtual outcome<> start(const nodeSettings& s, const context& ctx) = 0;
  virtual outcome<nodeStatus> status(const context& ctx) = 0;
  virtual outcome<whoIsAnswer> whoIs(const context& ctx, const std::string& address) = 0;
  virtual outcome<std::unique_ptr<overlayListener>> listen(uint16_t port) = 0;
  virtual outcome<connection> dial(const context& ctx, const std::string& ip, uint16_t port) = 0;
  virtual outcome<> logout(const context& ctx) = 0;
  // Ends the node and removes what it left in its state folder.
  virtual void shutdown() = 0;
};

// How long log-out may take at the end of a run.
inline constexpr std::chrono::seconds logoutLimit{3};

}  // namespace ferrow::embedded
