#pragma once
// The live-session registry of one instance as direct networking and the pairing handshake see
// it: lookups for discovery and the handshake's checks, and the registry's common entry through
// which the handshake starts sessions.
#include "direct/net/directnet.h"
#include "session/hub.h"

namespace ferrow {

class hubRegistry final : public sessionRegistry {
 public:
  explicit hubRegistry(sessionHub& h) : h_(h) {}
  bool hasSession(const std::string& id) override;
  std::vector<node> liveNodes() override;
  std::vector<std::string> keysLocked() override;
  bool underRegistry(const std::function<bool()>& check) override;
  void dropVia(const std::string& ip) override;
  void probe() override;
  bool handOver(const std::string& token) override;
  // The remember callback runs with the session's description as it stands once established.
  bool start(connPtr c, const node& own, node remote, helloRole role, rememberFn remember,
             std::shared_ptr<routeSelector> router, std::shared_ptr<laneOwner> lanes,
             const std::function<bool()>& admit) override;

 private:
  sessionHub& h_;
};

}  // namespace ferrow
