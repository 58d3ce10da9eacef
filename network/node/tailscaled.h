#pragma once
// The overlay node as a private tailscaled of the user's own installation: userspace networking,
// state in memory, its own socket and folder, no log upload, driven over its local API.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/node/localapi.h"
#include "network/node/overlay.h"

namespace ferrow::embedded {

// Names the daemon to run in the bridge's environment (the app sets it to the one it found).
inline constexpr const char* daemonVariable = "FERROW_TAILSCALED";

// The first executable tailscaled on PATH (absolute entries only), then the packages' places;
// configured wins when not empty. Empty when there is none.
std::string findTailscaled(const std::string& configured = {});

// True for an environment entry ("NAME=value") whose name, in upper case, begins with "TS_" or
// "TSNET_": those configure the node daemon and never come from outside.
bool configuresNode(std::string_view entry);

// "1.103.0-t…" → {1, 103}; {0, 0} when unreadable.
std::pair<int, int> daemonVersion(std::string_view version);

// Listening needs the PROXY protocol on serve forwards, which came with this version.
inline constexpr std::pair<int, int> listenVersion{1, 91};

class tailscaledNode final : public overlayNode {
 public:
  struct options {
    std::string program;  // empty: findTailscaled
    std::string controlURL = "https://controlplane.tailscale.com";
    std::chrono::milliseconds socketWait{15000};
    std::chrono::seconds termWait{6};
    std::vector<std::string> environment;  // extra "NAME=value" entries for the daemon
  };

  tailscaledNode() : tailscaledNode(options{}) {}
  explicit tailscaledNode(options o) : opt_(std::move(o)) {}
  ~tailscaledNode() override { shutdown(); }
  tailscaledNode(const tailscaledNode&) = delete;
  tailscaledNode& operator=(const tailscaledNode&) = delete;

  outcome<> start(const nodeSettings& s, const context& ctx) override;
  outcome<nodeStatus> status(const context& ctx) override;
  outcome<whoIsAnswer> whoIs(const context& ctx, const std::string& address) override;
  // An older daemon than listenVersion fails with need set.
  outcome<std::unique_ptr<overlayListener>> listen(uint16_t port) override;
  outcome<connection> dial(const context& ctx, const std::string& ip, uint16_t port) override;
  outcome<> logout(const context& ctx) override;
  void shutdown() override;

  // Inbound on or off; off whenever no listener waits (see listen).
  outcome<> shieldsUp(bool on, const context& ctx);
  // Inbound off and the serve forward gone; a node that will not raise its shields again is shut
  // down, and the failure (nodeEnded) is what every later call returns.
  outcome<> closeInbound();
  outcome<> serveConfig(const std::string& config, const context& ctx);

 private:
  outcome<> launch(const nodeSettings& s, const context& ctx);
  outcome<> signIn(const nodeSettings& s, const context& ctx);
  bool alive();
  std::optional<localApi> client();
  failure notRunning();

  options opt_;
  std::mutex startM_;  // one start at a time; held across its requests
  std::mutex m_;       // guards the fields below; never held across a request
  std::optional<outcome<>> started_;
  std::optional<failure> ended_;  // why closeInbound shut the node down
  std::optional<localApi> api_;
  std::string dir_;
  std::string version_;
  pid_t pid_ = -1;
  fileDesc pidfd_;
};

}  // namespace ferrow::embedded
