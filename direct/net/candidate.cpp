/*
 * Turns computers heard of into display texts and into a list with one entry per computer. A
 * candidate without a provider came from a beacon and is named by its token; the others are named
 * by label or provider. groupCandidates first collects what identifies the live sessions, then
 * drops the matching candidates and merges the rest.
 */
#include "direct/net/candidate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "base/crypto.h"
#include "core/locale.h"
#include "core/tools.h"
#include "direct/net/fields.h"

namespace ferrow {

namespace {
// Sixteen words, because the first hexadecimal digit is the index. Reordering them would rename
// computers.
constexpr std::array<const char*, 16> nicknames{"Panda", "Otter", "Koala", "Tiger", "Robin", "Fox",
                                                "Zebra", "Owl",   "Lynx",  "Seal",  "Orca",  "Finch",
                                                "Bear",  "Crane", "Deer",  "Dove"};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string providerText(const std::string& provider) {
  if (provider == "lan") return tr("局域网");
  if (provider == "tunnel") return tr("虚拟网卡");
  const networkTool* t = toolByKey(provider);
  return t ? t->Name : std::string();
}

}  // namespace

// "A3F" is 2623: 2623 / 256 is 10, "Orca", and the remainder 63 gives "Orca 63".
std::string nickname(std::string_view token) {
  int n = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    int d = i < token.size() ? hexDigit(token[i]) : -1;
    if (d < 0) {
      // Discards the digits already read, so "A3" counts as 0 and not as 0xA3.
      n = 0;
      break;
    }
    n = n * 16 + d;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d", nicknames[static_cast<std::size_t>(n / 256)], n % 256 % 100);
  return buf;
}

std::string name(const candidate& c) {
  if (c.provider.empty()) return nickname(c.token);
  if (!c.label.empty()) return c.label;
  return providerText(c.provider);
}

std::string detail(const candidate& c) {
  if (c.provider.empty()) return c.ip;
  return c.ip + "   \u00B7   " + providerText(c.provider);
}

std::string addressTag(std::string_view token, std::string_view ip) {
  return digest(std::string(token) + "|" + std::string(ip)).substr(0, 24);
}

std::vector<candidatePtr> groupCandidates(std::span<const candidatePtr> candidates,
                                          std::span<const localPath> paths, std::span<const node> live) {
  std::set<std::string, std::less<>> known;
  for (const node& n : live) {
    if (!n.Beacon.empty()) known.insert(n.Beacon);
    if (!n.AddressTags.empty()) {
      auto tagWords = fields(n.AddressTags);
      std::set<std::string_view> tags(tagWords.begin(), tagWords.end());
      // A tag is a digest and cannot be turned back into an address, so each candidate's address
      // is hashed with the session's token and looked up.
      for (const auto& c : candidates)
        if (tags.contains(addressTag(n.Beacon, c->ip))) known.insert(c->ip);
    }
    for (auto v : fields(n.VerifiedIPs)) known.emplace(v);
    const std::string overlay = ip(n);
    const std::string& path = !n.PathIP.empty() ? n.PathIP : !n.DirectIP.empty() ? n.DirectIP : overlay;
    for (const std::string* s : {&overlay, &n.DirectIP, &path})
      if (!s->empty()) known.insert(*s);
  }
  // Runs before the filter below, so that a token learned from one address also hides candidates
  // listed earlier.
  for (const auto& c : candidates)
    if (!c->token.empty() && known.contains(c->ip)) known.insert(c->token);

  std::vector<candidatePtr> out;
  std::vector<std::string> keys;  // grouping key of each entry of out
  for (const auto& c : candidates) {
    const std::string& key = c->token.empty() ? c->ip : c->token;
    if (known.contains(key)) continue;
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      out.push_back(c);
      keys.push_back(key);
      continue;
    }
    candidatePtr& kept = out[static_cast<std::size_t>(at - keys.begin())];
    // Replaces the entry in place, which keeps the position of the first one seen. A LAN address
    // already kept is not replaced.
    if (onLAN(paths, c->ip) && !onLAN(paths, kept->ip)) kept = c;
  }
  return out;
}

}  // namespace ferrow
