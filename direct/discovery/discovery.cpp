#include "direct/discovery/discovery.h"

#include <algorithm>
#include <set>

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
  auto now = clock::now();
  std::lock_guard lock(mu);
  std::erase_if(seen, [&](const auto& e) { return now - e.second->seen >= candidateTTL; });
  auto it = seen.find(std::string(address));
  if (it == seen.end()) {
    if (seen.size() >= candidateMax) {
      // Beacons of strangers must not push paired computers out: the least recently heard entry
      // at an address no paired computer uses makes room.
      auto oldest = seen.end();
      for (auto e = seen.begin(); e != seen.end(); ++e)
        if (!routes.pairedAt(e->first) && (oldest == seen.end() || e->second->seen < oldest->second->seen))
          oldest = e;
      if (oldest == seen.end()) return;
      seen.erase(oldest);
    }
    it = seen.emplace(std::string(address), nullptr).first;
  }
  // A new token at a known address is a restarted computer: a new record, so that a pointer to
  // the old one is no longer offered.
  if (!it->second || it->second->token != *token)
    it->second =
        std::make_shared<candidate>(candidate{std::string(address), std::string(*token), {}, {}, now});
  it->second->seen = now;
}

std::vector<candidatePtr> directNet::rawCandidates() {
  auto now = clock::now();
  std::lock_guard lock(mu);
  std::vector<candidatePtr> out;
  for (const auto& [ip, c] : seen)
    if (now - c->seen < candidateTTL) out.push_back(c);
  // std::map already orders by address text, byte-wise.
  if (now < membersUntil) {
    std::set<std::string_view> beacons;
    for (const auto& c : out) beacons.insert(c->ip);
    for (const auto& m : members)
      if (!beacons.contains(m->ip)) out.push_back(m);
  } else {
    members.clear();
  }
  return out;
}

std::vector<candidatePtr> directNet::candidates() {
  auto raw = rawCandidates();
  auto local = raw.size() >= 2 ? paths() : std::vector<localPath>{};
  sessionView v = sessions();
  auto live = v.liveNodes ? v.liveNodes() : std::vector<node>{};
  return groupCandidates(raw, local, live);
}

}  // namespace ferrow
