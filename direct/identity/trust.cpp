#include "direct/identity/trust.h"

#include <algorithm>
#include <cstdio>

#include "base/crypto.h"
#include "direct/net/fields.h"
#include "direct/net/ipv4.h"

namespace ferrow {

std::string groupLine(std::string_view code) {
  return digest("QM4/peers/" + std::string(code));
}

std::optional<std::string> codeOfGroupLine(std::string_view group) {
  if (!hexKey(group)) return std::nullopt;
  char code[5];
  for (int n = 0; n < 10000; ++n) {
    std::snprintf(code, sizeof code, "%04d", n);
    if (groupLine(code) == group) return std::string(code);
  }
  return std::nullopt;
}

trustStore parseTrust(std::string_view content, std::string_view group) {
  trustStore t;
  std::size_t nl = content.find('\n');
  if (content.substr(0, nl) != group) return t;
  if (nl == std::string_view::npos) return t;
  std::string_view rest = content.substr(nl + 1);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    auto f = fields(line);
    if (f.size() >= 3 && f[0] == "alt" && t.saved.contains(std::string(f[1]))) {
      const std::string& device = t.saved[std::string(f[1])];
      auto& list = t.routes[std::string(f[1])];
      for (std::size_t i = 2; i < f.size() && list.size() < altMax; ++i)
        if (validIP(f[i]) && f[i] != device && std::find(list.begin(), list.end(), f[i]) == list.end())
          list.emplace_back(f[i]);
      if (list.empty()) t.routes.erase(std::string(f[1]));
    } else if (f.size() == 2 && hexKey(f[0]) && (f[1] == "-" || validIP(f[1]))) {
      t.saved[std::string(f[0])] = std::string(f[1]);
    }
  }
  // A later device line may have moved a key to one of its alternates: the device line's address is
  // never an alternate of its own.
  for (auto it = t.routes.begin(); it != t.routes.end();) {
    auto& list = it->second;
    std::erase(list, t.saved[it->first]);
    it = list.empty() ? t.routes.erase(it) : std::next(it);
  }
  return t;
}

std::string encodeTrust(std::string_view group, const savedMap& saved, const routeMap& routes) {
  std::string out(group);
  out += '\n';
  for (const auto& [key, address] : saved) out += key + " " + address + "\n";
  for (const auto& [key, list] : routes) {
    if (list.empty()) continue;
    out += "alt " + key;
    for (const auto& a : list) out += " " + a;
    out += '\n';
  }
  return out;
}

}  // namespace ferrow
