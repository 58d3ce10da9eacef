#include "network/bridge/snapshot.h"

#include <openssl/sha.h>

#include <algorithm>

namespace ferrow::bridge {

using embedded::ipv4;

bool trusted(std::string_view url, std::string_view loginHost) {
  // Exactly as the app checks it before opening.
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  // No spaces or control characters anywhere, as a URL parser would refuse them.
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7F) return false;
  std::string_view rest = url.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority != loginHost || authority.find('@') != std::string_view::npos) return false;
  if (end == std::string_view::npos || rest[end] != '/') return false;
  std::string_view path = rest.substr(end);
  path = path.substr(0, path.find_first_of("?#"));
  return path.size() > 3 && path.starts_with("/a/");
}

std::string deviceCode(const std::string& selfID, const std::string& peerID, int64_t user) {
  std::string text = selfID + "/" + peerID + "/" + std::to_string(user);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  return lowerHex({reinterpret_cast<const char*>(md), sizeof md});
}

std::string lowerHex(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

notice snapshot(const std::optional<embedded::nodeStatus>& st, std::string_view loginHost) {
  notice n{"starting"};
  if (!st) return n;
  if (st->BackendState == "NeedsMachineAuth") {
    n.State = "approval";
    return n;
  }
  if (st->BackendState == "Running" && st->Self && !st->Self->ID.empty()) {
    const auto& self = *st->Self;
    n.State = "ready";
    n.Self = ipv4(self);
    for (const auto& [key, p] : st->Peer) {
      if (p.ID.empty() || p.UserID == 0 || p.ID == self.ID || !p.Online || p.Expired) continue;
      std::string host = p.HostName;
      std::transform(host.begin(), host.end(), host.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (!host.starts_with(bridgePrefix)) continue;
      std::string ip = ipv4(p);
      if (ip.empty()) continue;
      n.Devices.push_back(
          {deviceCode(self.ID, p.ID, p.UserID), p.HostName + "  \u00b7  " + ip, ip, {p.ID, p.UserID}});
    }
    std::sort(n.Devices.begin(), n.Devices.end(),
              [](const device& a, const device& b) { return a.Code < b.Code; });
    return n;
  }
  if (trusted(st->AuthURL, loginHost)) {
    n.State = "login";
    n.URL = st->AuthURL;
  }
  return n;
}

}  // namespace ferrow::bridge
