#include "direct/pairing/sessions.h"

namespace ferrow {

sessionView registryView(sessionHub& h) {
  sessionView v;
  v.hasSession = [&h](const std::string& id) { return h.find(id) != nullptr; };
  v.liveNodes = [&h] {
    std::vector<node> nodes;
    for (const auto& p : h.live()) nodes.push_back(p->remote);
    return nodes;
  };
  v.keysLocked = [&h] { return h.idsLocked(); };
  v.dropVia = [&h](const std::string& ip) {
    h.closeWhere([&](const peer& p) {
      connPtr c = p.routed();
      return hostOf((c ? c : p.c)->localAddr()) == ip;
    });
  };
  v.probe = [&h] { h.probe(); };
  v.handOver = [&h](const std::string& token) {
    bool ended = false;
    h.closeWhere([&](const peer& p) {
      bool off = p.ready && p.router && !p.remote.Embedded && p.remote.AdapterKey != "lan" &&
                 p.remote.Beacon == token && p.transfers.load() == 0 && p.outgoing.size() == 0;
      ended = ended || off;
      return off;
    });
    return ended;
  };
  return v;
}

sessionMaker sessionsOf(sessionHub& h) {
  sessionMaker m;
  m.underRegistry = [&h](const std::function<bool()>& check) { return h.underLock(check); };
  m.start = [&h](connPtr conn, const node& own, node remote, helloRole role, rememberFn remember,
                 std::shared_ptr<routeSelector> router, std::shared_ptr<laneOwner> lanes,
                 const std::function<bool()>& admit) {
    sessionSetup setup;
    setup.role = role;
    setup.router = std::move(router);
    setup.lanes = std::move(lanes);
    if (remember) {
      // Saves the session as it stands once established (route selection may have moved its
      // path), found under its ID, where it stays registered from launch until its clean-up.
      setup.remember = [&h, remember = std::move(remember), launched = remote] {
        remember(h.current(launched.ID, launched));
      };
    }
    return h.launch(std::move(conn), own, std::move(remote), std::move(setup), admit) != nullptr;
  };
  return m;
}

}  // namespace ferrow
