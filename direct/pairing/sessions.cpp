/*
 * Forwards every registry call to the one sessionHub it refers to, which holds the sessions; the
 * adapter has no state of its own. The closing calls give the hub a predicate that picks the
 * peers, and start packs its arguments into a sessionSetup for launch.
 */
#include "direct/pairing/sessions.h"

#include "base/tcp.h"

namespace ferrow {

bool hubRegistry::hasSession(const std::string& id) {
  return h_.find(id) != nullptr;
}

std::vector<node> hubRegistry::liveNodes() {
  std::vector<node> nodes;
  for (const auto& p : h_.live()) nodes.push_back(p->remote);
  return nodes;
}

std::vector<std::string> hubRegistry::keysLocked() {
  return h_.idsLocked();
}

bool hubRegistry::underRegistry(const std::function<bool()>& check) {
  return h_.underLock(check);
}

void hubRegistry::dropVia(const std::string& ip) {
  h_.closeWhere([&](const peer& p) { return hostOf(p.stream()->localAddr()) == ip; });
}

void hubRegistry::probe() {
  h_.probe();
}

bool hubRegistry::handOver(const std::string& token) {
  bool ended = false;
  h_.closeWhere([&](const peer& p) {
    // One running transfer or one queued outgoing item is enough to keep a session, as is the
    // "lan" adapter key. Several peers can match, so ended collects over all of them.
    bool off = p.ready && p.router && !p.remote.Embedded && p.remote.AdapterKey != "lan" &&
               p.remote.Beacon == token && p.transfers.load() == 0 && p.outgoing.size() == 0;
    ended = ended || off;
    return off;
  });
  return ended;
}

bool hubRegistry::start(connPtr c, const node& own, node remote, helloRole role, rememberFn remember,
                        std::shared_ptr<routeSelector> router, std::shared_ptr<laneOwner> lanes,
                        const std::function<bool()>& admit) {
  sessionSetup setup;
  setup.role = role;
  setup.router = std::move(router);
  setup.lanes = std::move(lanes);
  // The callback keeps its own copy of remote, which is moved into launch below. It refers to the
  // hub rather than to this adapter, so the hub must outlive it.
  if (remember) {
    // Saves the session as it stands once established (route selection may have moved its path),
    // found under its ID, where it stays registered from launch until its clean-up.
    setup.remember = [&h = h_, remember = std::move(remember), launched = remote] {
      remember(h.current(launched.ID, launched));
    };
  }
  return h_.launch(std::move(c), own, std::move(remote), std::move(setup), admit) != nullptr;
}

}  // namespace ferrow
