#include "direct/discovery/discovery.h"

#include "base/crypto.h"

namespace ferrow {

std::optional<std::string_view> beaconToken(std::string_view datagram) {
  if (datagram.size() != beaconSize || !datagram.starts_with(beaconMagic)) return std::nullopt;
  std::string_view token = datagram.substr(beaconMagic.size());
  if (!hexKey(token)) return std::nullopt;
  return token;
}

void directNet::discover(std::string_view address, std::string_view datagram) {
  auto token = beaconToken(datagram);
  // Our own broadcasts and multicasts reach our own socket as well.
  if (!validIP(address) || !token || *token == beaconID) return;
  if (!heard.hear(address, *token, clock::now()) || paused.load()) return;
  // Heard anew: a computer that has just started, woken or come within reach; on the LAN, its
  // session may move there.
  if (onLAN(paths(), address)) moveToLAN(std::string(*token));
  // A paired one is dialled now, not at the next reconnect pass.
  if (routes.pairedAt(std::string(address))) reconnect();
}

// A session with the computer heard on the LAN that runs over the tailnet or a VPN tool is ended
// once drained, and the transport's redial selects the route again, which verifies the LAN path
// (or stays where it was) and moves the stream there. A beacon proves nothing, so a computer is
// handed over at most once a minute: a stranger repeating its token costs a reconnect a minute.
void directNet::moveToLAN(const std::string& token) {
  auto v = sessions();
  if (!v) return;
  {
    std::lock_guard lock(tasksMu_);
    auto last = handedOver_.find(token);
    if (last != handedOver_.end() && clock::now() - last->second < handOverEvery) return;
  }
  if (!v->handOver(token)) return;
  std::lock_guard lock(tasksMu_);
  std::erase_if(handedOver_, [](const auto& e) { return clock::now() - e.second >= handOverEvery; });
  handedOver_[token] = clock::now();
}

std::vector<candidatePtr> directNet::candidates() {
  auto raw = heard.fresh();
  auto local = raw.size() >= 2 ? paths() : std::vector<localPath>{};
  auto v = sessions();
  auto live = v ? v->liveNodes() : std::vector<node>{};
  return groupCandidates(raw, local, live);
}

}  // namespace ferrow
