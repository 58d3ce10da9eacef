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
  // A paired computer heard anew has just started, woken or come within reach: dialled now, not
  // at the next reconnect pass.
  if (heard.hear(address, *token, clock::now()) && routes.pairedAt(std::string(address)) && !paused.load())
    reconnect();
}

std::vector<candidatePtr> directNet::candidates() {
  auto raw = heard.fresh();
  auto local = raw.size() >= 2 ? paths() : std::vector<localPath>{};
  sessionView v = sessions();
  auto live = v.liveNodes ? v.liveNodes() : std::vector<node>{};
  return groupCandidates(raw, local, live);
}

}  // namespace ferrow
