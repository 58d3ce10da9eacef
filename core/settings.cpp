/*
 * Turns the user's settings into their JSON file and back, decides from them whether a computer
 * may send or receive, and builds the names and routes shown for it. Rules are found by node ID
 * first; several questions then also look for rules with the same alias, so that a choice made for
 * one identity of a computer reaches its others. The functions work on the record they are given,
 * and only settingsRef holds one, from which readers take snapshots. After a connection, note
 * refreshes the rule in a record, which still has to be saved and published.
 */
#include "core/settings.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <tuple>

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "core/locale.h"
#include "core/tools.h"

namespace ferrow {
namespace {

// Shared by every failure of shape or type in decodeDesktop; a Mode out of range is reported as
// "mode" instead.
const error badFile{std::string(desktopFile), {}, {}};

// Going through upper case first joins lower-case letters that share a capital: "ς" and "σ" both
// become "Σ" and then "σ". It maps single code points, so "ß" does not equal "ss".
utf8proc_int32_t fold(utf8proc_int32_t c) {
  return utf8proc_tolower(utf8proc_toupper(c));
}

// Letter case ignored for every script, as users name groups in their own language.
bool sameText(std::string_view a, std::string_view b) {
  // utf8proc_iterate reports malformed input with a negative count, which the cast below would
  // turn into a huge prefix. Such text must therefore not reach the loop.
  if (!validUtf8(a) || !validUtf8(b)) return equalFold(a, b);
  auto next = [](std::string_view& s) {
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), s.size(), &c);
    s.remove_prefix(static_cast<std::size_t>(n));
    return c;
  };
  while (!a.empty() && !b.empty()) {
    auto x = next(a), y = next(b);
    if (x != y && fold(x) != fold(y)) return false;
  }
  // Both must end together, or "ab" would equal "abc".
  return a.empty() && b.empty();
}

// Stops at the first member that cannot be read and leaves r half filled; decodeDesktop then gives
// up the whole record, so such a rule is never used.
bool decodeRule(const nlohmann::json& j, deviceRule& r) {
  if (j.is_null()) return true;  // an all-defaults rule
  return j.is_object() && readString(j, "Name", r.Name) && readString(j, "Group", r.Group) &&
         readString(j, "Alias", r.Alias) && readString(j, "Route", r.Route) &&
         readString(j, "CustomName", r.CustomName) && readString(j, "LastIP", r.LastIP) &&
         readString(j, "DeviceKey", r.DeviceKey) && readInt64(j, "Mode", r.Mode) &&
         readBool(j, "Reconfirm", r.Reconfirm) && readBool(j, "AutoReceive", r.AutoReceive);
}

// Strings escaped exactly as the JSON library's compact output does; invalid UTF-8 becomes U+FFFD
// instead of failing the save.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A member name, after a comma unless it opens its object.
void memberName(std::string& out, std::string_view key) {
  // Needs a non-empty out. A string value ending in '{' does not confuse the test, because its
  // closing quote comes last. The key is written unescaped, so it has to be a fixed name; device
  // IDs go through quoted.
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}
void put(std::string& out, std::string_view key, const std::string& value) {
  memberName(out, key);
  out += quoted(value);
}
// A string literal passed as the value would land here, as a pointer converts to bool before it
// converts to std::string. Pass a std::string for text.
void put(std::string& out, std::string_view key, bool value) {
  memberName(out, key);
  out += value ? "true" : "false";
}
void put(std::string& out, std::string_view key, int64_t value) {
  memberName(out, key);
  out += std::to_string(value);
}

// The pointer leads into s.Devices and must not be used after that rule is erased or s is gone.
const deviceRule* ruleOf(const desktopSettings& s, const node& n) {
  auto it = s.Devices.find(n.ID);
  return it == s.Devices.end() ? nullptr : &it->second;
}

std::string address(const node& n) {
  if (!n.PathIP.empty()) return n.PathIP;
  if (!n.DirectIP.empty()) return n.DirectIP;
  return ip(n);
}

// At most n bytes, cut back to a whole code point so the text stays valid UTF-8.
std::string_view prefix(std::string_view s, std::size_t n) {
  // Past this return s[n] exists and is the first byte left out. While it is a continuation byte
  // the cut lies inside a character and moves back: "a项" cut at 2 gives "a".
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

result<desktopSettings> decodeDesktop(std::string_view bytes) {
  auto j = parseJson(bytes);
  // A file holding only null, or anything but an object, is broken rather than the defaults.
  if (!j.is_object()) return badFile;
  // Starts from the plain defaults and not from newDesktop(), so a file without "Dual" reads as
  // off.
  desktopSettings s;
  if (const nlohmann::json* devices = member(j, "Devices")) {
    if (!devices->is_object()) return badFile;  // null included: the rules would be lost
    for (const auto& [key, value] : devices->items()) {
      deviceRule r;
      if (!decodeRule(value, r)) return badFile;
      s.Devices.emplace(key, std::move(r));
    }
  }
  if (!readString(j, "Active", s.Active) || !readString(j, "Source", s.Source) ||
      !readString(j, "Excluded", s.Excluded) || !readBool(j, "History", s.History) ||
      !readBool(j, "Shortcut", s.Shortcut) || !readBool(j, "Paused", s.Paused) ||
      !readBool(j, "Dual", s.Dual) || !readBool(j, "DisableDelivery", s.DisableDelivery) ||
      !readBool(j, "OpenFolder", s.OpenFolder) || !readBool(j, "QuietDelivery", s.QuietDelivery) ||
      !readString(j, "Inbox", s.Inbox))
    return badFile;
  // One rule with a Mode such as 4 refuses the whole file. Nothing later would catch it, since the
  // mode tests only compare for equality.
  for (const auto& [key, r] : s.Devices)
    if (r.Mode < modeBoth || r.Mode > modeBlocked) return error{"mode", {}, {}};
  return s;
}

desktopSettings newDesktop() {
  desktopSettings s;
  s.Dual = true;
  return s;
}

result<desktopSettings> readDesktop(const std::filesystem::path& folder) {
  auto bytes = readFile(folder / desktopFile, desktopFileLimit);
  if (!bytes) {
    // Only a missing file means a fresh start. Any other failure is passed on, as defaults in its
    // place could later be saved over the user's rules.
    if (bytes.err().is(ENOENT)) return newDesktop();
    return error::wrap(std::string(desktopFile), bytes.err());
  }
  return decodeDesktop(*bytes);
}

// Written by hand because a plain nlohmann::json object would sort its members by name instead of
// keeping field order. A record without rules begins {"Devices":{},"Active":.
std::string encodeDesktop(const desktopSettings& s) {
  std::string out = "{\"Devices\":{";
  for (const auto& [key, r] : s.Devices) {  // std::map: ascending byte order
    if (out.back() != '{') out += ',';
    out += quoted(key);
    out += ":{";
    put(out, "Name", r.Name);
    put(out, "Group", r.Group);
    put(out, "Alias", r.Alias);
    put(out, "Route", r.Route);
    put(out, "CustomName", r.CustomName);
    put(out, "LastIP", r.LastIP);
    put(out, "DeviceKey", r.DeviceKey);
    put(out, "Mode", r.Mode);
    put(out, "Reconfirm", r.Reconfirm);
    put(out, "AutoReceive", r.AutoReceive);
    out += '}';
  }
  // Closes "Devices"; the next put sees '}' as the last character and so adds the comma.
  out += '}';
  put(out, "Active", s.Active);
  put(out, "Source", s.Source);
  put(out, "Excluded", s.Excluded);
  put(out, "History", s.History);
  put(out, "Shortcut", s.Shortcut);
  put(out, "Paused", s.Paused);
  put(out, "Dual", s.Dual);
  put(out, "DisableDelivery", s.DisableDelivery);
  put(out, "OpenFolder", s.OpenFolder);
  put(out, "QuietDelivery", s.QuietDelivery);
  put(out, "Inbox", s.Inbox);
  out += '}';
  return out;
}

result<void> save(const desktopSettings& s, const std::filesystem::path& folder) {
  return desktopWrite(folder / desktopFile, encodeDesktop(s));
}

// These are the plain defaults, so Dual stays off until the loaded settings are published.
settingsRef::settingsRef() : current_(std::make_shared<const desktopSettings>()) {}

// The copied pointer keeps its record alive through later calls of publish. Questions that belong
// together should use one snapshot, as two calls may return different records.
std::shared_ptr<const desktopSettings> settingsRef::get() const {
  std::lock_guard lock(mu_);
  return current_;
}

void settingsRef::publish(std::shared_ptr<const desktopSettings> s) {
  if (!s) s = std::make_shared<const desktopSettings>();
  std::lock_guard lock(mu_);
  // The old record is released after the lock, by s, should this be its last holder.
  current_.swap(s);
}

// A direct node carries the tag its computer sent, which may be empty; for others the tag is
// computed from the ID. Callers must take an empty result as no alias, or it would match every
// rule whose Alias is empty.
std::string alias(const node& n) {
  if (!n.DirectIP.empty()) return n.TailID;
  return tailTag(n.ID);
}

// A block on any identity holds for all that share its alias, even where the computer's own rule
// says modeBoth.
bool blocked(const desktopSettings& s, const node& n) {
  if (const deviceRule* r = ruleOf(s, n); r && r->Mode == modeBlocked) return true;
  std::string a = alias(n);
  if (a.empty()) return false;
  for (const auto& [key, r] : s.Devices)
    if (r.Alias == a && r.Mode == modeBlocked) return true;
  return false;
}

bool allow(const desktopSettings& s, direction d, const node& n) {
  static const deviceRule none;
  const deviceRule* own = ruleOf(s, n);
  const deviceRule& r = own ? *own : none;
  if (blocked(s, n)) return false;
  // A computer without a rule has an empty group, so it is refused whenever a group is active.
  if (!s.Active.empty() && !sameText(s.Active, r.Group)) return false;
  // A rule of its own, even with modeBoth, takes the place of inherited send-only or receive-only
  // modes. Blocking was settled above and cannot be overridden this way.
  if (!own) {
    // The same computer under another identity passes its restriction on.
    if (std::string a = alias(n); !a.empty())
      for (const auto& [key, other] : s.Devices) {
        if (other.Alias != a) continue;
        if (d == direction::send && other.Mode == modeReceiveOnly) return false;
        if (d == direction::receive && other.Mode == modeSendOnly) return false;
      }
  }
  if (d == direction::send) return r.Mode == modeBoth || r.Mode == modeSendOnly;
  if (r.Mode != modeBoth && r.Mode != modeReceiveOnly) return false;
  // Source limits receiving only and is compared with the exact ID, so another identity of the
  // same computer does not pass.
  return s.Source.empty() || n.ID == s.Source;
}

// The order decides: a bridged node is "embedded" whatever addresses it has, and a system
// Tailscale node with a chosen path counts as "ip".
std::string routeKey(const node& n) {
  if (n.Embedded) return "embedded";
  if (n.DirectIP.empty() && n.PathIP.empty()) return "tailscale";
  if (!n.AdapterKey.empty()) return "ip/" + n.AdapterKey;
  return "ip";
}

std::string routeText(std::string_view key) {
  if (key == "ip/lan") return tr("局域网");
  if (key.starts_with("ip/")) {
    std::string_view cls = key.substr(3);
    if (cls == "tunnel") return tr("虚拟网卡");
    // A class that is no known tool falls through to the general text for IP, while a key of no
    // known kind ends as a dash.
    if (const networkTool* t = toolByKey(cls)) return t->Name + " · IP";
    return tr("IP 直连");
  }
  if (key == "ip" || key == "IP · TLS") return tr("IP 直连");  // "IP · TLS": written by earlier versions
  if (key == "embedded") return tr("内置 Tailscale");
  if (key == "tailscale" || key == "Tailscale") return tr("系统 Tailscale");
  return "—";
}

std::string givenName(const desktopSettings& s, const node& n) {
  if (const deviceRule* r = ruleOf(s, n); r && !r->CustomName.empty()) return r->CustomName;
  // If several rules share the alias, the first one in key order that has a custom name wins, so
  // the result is stable.
  if (std::string a = alias(n); !a.empty())
    for (const auto& [key, other] : s.Devices)
      if (other.Alias == a && !other.CustomName.empty()) return other.CustomName;
  return {};
}

std::string display(const desktopSettings& s, const node& n) {
  if (std::string given = givenName(s, n); !given.empty()) return given;
  // label would add the address to a direct node's name, so the bare name is taken here.
  if (!n.DirectIP.empty() && !n.DNSName.empty()) return n.DNSName;
  return label(n);
}

std::optional<deviceRule> noted(const desktopSettings& s, const node& n) {
  if (blocked(s, n)) return std::nullopt;
  const deviceRule* own = ruleOf(s, n);
  deviceRule r = own ? *own : deviceRule{};
  std::string a = alias(n);
  if (a.empty()) a = r.Alias;
  // A key seen now comes first, then the ID of a direct node, which is its device key, then the
  // stored one. A connection that reveals no key thus does not erase what was known.
  std::string key = !n.DeviceKey.empty() ? n.DeviceKey : !n.DirectIP.empty() ? n.ID : r.DeviceKey;
  std::string name = !n.DirectIP.empty() && !n.DNSName.empty() ? n.DNSName : label(n);
  std::string addr = address(n);
  std::string rk = routeKey(n);
  // A set Reconfirm counts as a change even if all else is equal, because storing the rule is what
  // clears it.
  if (own && r.DeviceKey == key && r.Name == name && r.LastIP == addr && r.Route == rk && r.Alias == a &&
      !r.Reconfirm)
    return std::nullopt;
  // Once the new rule exists, allow no longer looks at the alias for send-only or receive-only, so
  // the restriction has to be copied now. If the Tailscale rule has Mode 1, the first direct
  // contact also gets Mode 1. A custom name needs no copy, as givenName finds it by alias.
  if (!own && !a.empty())
    for (const auto& [k, other] : s.Devices)
      if (other.Alias == a && other.Mode != modeBoth) {
        r.Mode = other.Mode;
        break;
      }
  r.Reconfirm = false;
  r.DeviceKey = std::move(key);
  r.Name = std::move(name);
  r.LastIP = std::move(addr);
  r.Route = std::move(rk);
  r.Alias = std::move(a);
  return r;
}

bool note(desktopSettings& s, const node& n) {
  auto r = noted(s, n);
  if (!r) return false;
  // Replaces the whole rule, but noted began with a copy of the old one, so group, custom name and
  // AutoReceive survive.
  s.Devices[n.ID] = std::move(*r);
  return true;
}

std::string target(const desktopSettings& s, const node& n) {
  return display(s, n) + " · " + address(n) + " · " + route(n) + " · " + std::string(prefix(n.ID, 10));
}

std::vector<std::string> visibleIDs(const desktopSettings& s, const std::set<std::string>& liveIDs) {
  struct row {
    bool live;
    const std::string* shown;
    const std::string* key;
    const deviceRule* rule;
  };
  std::vector<row> rows;
  rows.reserve(s.Devices.size());
  for (const auto& [key, r] : s.Devices)
    rows.push_back({liveIDs.contains(key), r.CustomName.empty() ? &r.Name : &r.CustomName, &key, &r});
  std::sort(rows.begin(), rows.end(), [](const row& x, const row& y) {
    // live is compared with x and y exchanged so that true sorts first. The unique key comes last
    // and settles equal names.
    return std::tie(y.live, *x.shown, *x.key) < std::tie(x.live, *y.shown, *y.key);
  });
  std::set<std::string_view> listed;  // device keys of the rules already listed
  std::vector<std::string> out;
  for (const row& w : rows) {
    const deviceRule& r = *w.rule;
    // Without a stored device key, a rule key that itself has the form of one serves instead.
    // Rules with neither are never taken for duplicates.
    std::string_view device = !r.DeviceKey.empty() ? std::string_view(r.DeviceKey)
                              : hexKey(*w.key)     ? std::string_view(*w.key)
                                                   : std::string_view();
    // Only a rule that holds no choice of the user may be hidden. Of two such rules with one
    // device key the live one stays, since it was sorted first; an offline one with a group would
    // be listed as well.
    bool plain = !device.empty() && *w.key != s.Source && !r.Reconfirm && r.Mode == modeBoth &&
                 !r.AutoReceive && r.Group.empty() && r.CustomName.empty();
    if (plain && listed.contains(device)) continue;
    if (!device.empty()) listed.insert(device);
    out.push_back(*w.key);
  }
  return out;
}

bool excludes(const desktopSettings& s, std::string_view bundleId) {
  static constexpr std::string_view separators[] = {",", ";", "，", "；", "\n", "\r"};
  std::string_view rest = s.Excluded;
  bool any = false;
  while (true) {
    std::size_t cut = std::string_view::npos, width = 0;
    for (std::string_view sep : separators) {
      // npos is the largest value, so a separator that is not found never wins. The width is kept
      // because the full-width signs take three bytes: "a.b，c.d" is cut at 3 and goes on at 6.
      if (auto at = rest.find(sep); at < cut) {
        cut = at;
        width = sep.size();
      }
    }
    std::string_view part = trimSpace(rest.substr(0, cut));
    // Empty parts from doubled or trailing separators do not count, so a list of separators alone
    // excludes nothing.
    if (!part.empty()) {
      any = true;
      if (!bundleId.empty() && sameText(part, bundleId)) return true;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + width);
  }
  // An unknown front application might be one of the listed ones.
  return bundleId.empty() && any;
}

std::array<std::string, 4> modes() {
  // Kept as source texts and translated on each call, so a change of language shows at the next
  // call. Positions must equal the mode values, as with modeBlocked at 3.
  static constexpr const char* names[] = {N_("双向"), N_("仅发送"), N_("仅接收"), N_("已阻止")};
  return {tr(names[0]), tr(names[1]), tr(names[2]), tr(names[3])};
}

}  // namespace ferrow
