#include "network/members/members.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "network/members/address.h"

namespace ferrow::bridge {

namespace {
using json = nlohmann::ordered_json;

bool equalFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The tools' JSON is read the way a decoder that assigns members in turn would read it: names
// match ignoring case, the last match in document order wins, and a member of the wrong type
// spoils the whole document. Null counts as absent.
const json* field(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFold(it.key(), key) && !it.value().is_null()) found = &it.value();
  return found;
}

bool text(const json& obj, std::string_view key, std::string& out) {
  const json* v = field(obj, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

bool objectOrNull(const json& v) {
  return v.is_object() || v.is_null();
}

// A list member: nullptr with ok when absent, ok=false when it is not a list of objects.
const json* objectList(const json& obj, std::string_view key, bool& ok) {
  const json* v = field(obj, key);
  if (!v) return nullptr;
  ok = v->is_array() && std::all_of(v->begin(), v->end(), objectOrNull);
  return ok ? v : nullptr;
}

// Collects the qualifying peers of one tool up to sourceLimit.
struct collector {
  const localSet& local;
  std::string source;
  std::vector<memberHint> found;

  void add(const std::string& address, std::string_view label) {
    if (address.empty() || local.contains(address) || found.size() >= sourceLimit) return;
    found.push_back({address, displayLabel(label), source});
  }
};

bool netbird(const json& doc, collector& c) {
  if (!objectOrNull(doc)) return false;
  std::string ownIP;
  if (!text(doc, "NetbirdIP", ownIP)) return false;
  std::string own = privateHost(ownIP);
  const json* peers = field(doc, "Peers");
  if (!peers) return true;
  if (!peers->is_object()) return false;
  bool ok = true;
  const json* details = objectList(*peers, "Details", ok);
  if (!details) return ok;
  for (const json& d : *details) {
    std::string ip, fqdn, status;
    if (!text(d, "NetbirdIP", ip) || !text(d, "FQDN", fqdn) || !text(d, "Status", status)) return false;
    std::string address = privateHost(ip);
    if (address == own) continue;
    if (!status.empty() && !equalFold(status, "connected")) continue;
    if (fqdn.ends_with('.')) fqdn.pop_back();
    c.add(address, fqdn);
  }
  return true;
}

struct row {
  std::string IPv4, CIDR, Hostname, Cost;
};

bool readRow(const json& obj, row& r) {
  return text(obj, "IPv4", r.IPv4) && text(obj, "CIDR", r.CIDR) && text(obj, "Hostname", r.Hostname) &&
         text(obj, "Cost", r.Cost);
}

void easytierRow(const row& r, collector& c) {
  // The tool lists its own node too, with the cost "Local".
  if (equalFold(r.Cost, "local")) return;
  const std::string& shown = r.IPv4.empty() ? r.CIDR : r.IPv4;
  std::string address = privateHost(shown);
  if (!r.CIDR.empty() && address != privateHost(r.CIDR)) return;
  c.add(address, r.Hostname);
}

bool easytier(const json& doc, collector& c) {
  if (doc.is_null()) return true;
  if (!doc.is_array()) return false;
  for (const json& obj : doc) {
    if (!objectOrNull(obj)) return false;
    row r;
    if (!readRow(obj, r)) return false;
    bool ok = true;
    const json* results = objectList(obj, "Result", ok);
    if (!ok) return false;
    if (!results) {
      easytierRow(r, c);
      continue;
    }
    for (const json& each : *results) {
      row inner;
      if (!readRow(each, inner)) return false;
      easytierRow(inner, c);
    }
  }
  return true;
}

bool asciiSpace(char ch) {
  return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitAny(std::string_view s, bool (*sep)(char)) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "wg show all allowed-ips": interface, public key and the allowed prefixes, tab-separated. Only
// a peer that owns exactly one host address of IPv4 (besides IPv6 ones) is one computer.
void wireguard(std::string_view output, collector& c) {
  std::size_t at = 0;
  while (at <= output.size()) {
    std::size_t end = std::min(output.find('\n', at), output.size());
    std::string_view line = trimAscii(output.substr(at, end - at));
    at = end + 1;
    std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || tab1 == 0 || tab2 == tab1 + 1) continue;
    std::optional<std::string_view> host;
    bool rejected = false;
    for (std::string_view word :
         splitAny(line.substr(tab2 + 1), [](char ch) { return ch == ',' || asciiSpace(ch); })) {
      auto p = parsePrefix(word);
      if (p && !p->v4) continue;
      if (!p || p->bits != 32 || host) {
        rejected = true;
        break;
      }
      host = word;
    }
    if (!rejected && host) c.add(privateHost(*host), "");
  }
}

// Unicode White_Space, the set a label is trimmed of.
bool whiteSpace(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool labelChar(int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return cp == ' ' || cp == '-' || cp == '_' || cp == '(' || cp == ')' || cp == '.';
  }
}
}  // namespace

std::string displayLabel(std::string_view text) {
  // A byte that starts no valid sequence stands for U+FFFD, which is neither kept nor trimmed.
  std::vector<int32_t> cps;
  for (std::size_t i = 0; i < text.size();) {
    int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) cp = 0xFFFD, n = 1;
    cps.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  auto first = std::find_if_not(cps.begin(), cps.end(), whiteSpace);
  auto last = std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), whiteSpace).base();
  std::string out;
  std::size_t kept = 0;
  for (auto it = first; it != last && kept < labelLimit; ++it) {
    if (!labelChar(*it)) continue;
    utf8proc_uint8_t buf[4];
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(*it, buf)));
    ++kept;
  }
  // Of the kept characters only the space is white.
  std::size_t from = out.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  return out.substr(from, out.find_last_not_of(' ') + 1 - from);
}

std::vector<memberHint> parseMembers(std::string_view source, std::string_view output,
                                     const localSet& local) {
  if (output.size() > statusLimit) return {};
  collector c{local, std::string(source), {}};
  if (source == "wireguard") {
    wireguard(output, c);
    return std::move(c.found);
  }
  if (source != "netbird" && source != "easytier") return {};
  json doc = json::parse(output, nullptr, false);
  if (doc.is_discarded()) return {};
  bool ok = source == "netbird" ? netbird(doc, c) : easytier(doc, c);
  return ok ? std::move(c.found) : std::vector<memberHint>{};
}

std::vector<memberHint> mergeMembers(const std::vector<std::vector<memberHint>>& lists) {
  struct slot {
    const memberHint* first;
    bool conflicting;
  };
  std::map<std::string_view, slot> byIP;
  for (const auto& list : lists)
    for (const memberHint& h : list) {
      auto [it, fresh] = byIP.try_emplace(h.IP, slot{&h, false});
      if (!fresh && !(*it->second.first == h)) it->second.conflicting = true;
    }
  std::vector<memberHint> out;
  for (const auto& [ip, s] : byIP)
    if (!s.conflicting) out.push_back(*s.first);
  std::sort(out.begin(), out.end(), [](const memberHint& a, const memberHint& b) {
    return std::tie(a.Source, a.Label, a.IP) < std::tie(b.Source, b.Label, b.IP);
  });
  if (out.size() > membersLimit) out.resize(membersLimit);
  return out;
}

std::string encodeMembers(const std::vector<memberHint>& hints) {
  json arr = json::array();
  for (const memberHint& h : hints) arr.push_back({{"IP", h.IP}, {"Label", h.Label}, {"Source", h.Source}});
  return arr.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ferrow::bridge
