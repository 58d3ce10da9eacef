/*
 * Plays the daemon's state for tests: preferences, sign-in progress, serve configuration and
 * who-is answers. What the test decides is read from the control file at each use, while what
 * clients change over the local API is kept in fields guarded by one mutex. The sign-in state is
 * not stored but worked out on each query from the control, the login flags and the time passed.
 * That mutex is not recursive and control() takes it, so methods needing both call control()
 * before they lock.
 */
#include "network/standin/fakenode.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace ferrow::standin {

namespace {
// A value that is absent or not an integer gives the fallback, so a fraction or a quoted number
// counts as not set.
int64_t ms(const json& c, const char* key, int64_t fallback) {
  auto it = c.find(key);
  return it != c.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool has(const json& arr, const std::string& ip) {
  if (!arr.is_array()) return false;
  for (const auto& a : arr)
    if (a.is_string() && a.get<std::string>() == ip) return true;
  return false;
}

// Cuts at the last colon because IPv6 text has colons of its own: "[fd7a::1]:80" becomes
// "[fd7a::1]", then "fd7a::1".
std::string hostOf(const std::string& address) {
  std::string h = address.substr(0, address.rfind(':'));
  if (h.size() > 1 && h.front() == '[') h = h.substr(1, h.size() - 2);
  return h;
}

// The control's peers; anything but a list of objects counts as none.
json peersOf(const json& c) {
  json out = json::array();
  auto it = c.find("Peers");
  if (it != c.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_object()) out.push_back(p);
  return out;
}

// Status readers thus get null, not an empty list, for a node without addresses.
json nullIfEmpty(const json& v) {
  return v.is_array() && !v.empty() ? v : json(nullptr);
}
}  // namespace

json fakeNode::control() {
  std::ifstream in(control_);
  std::stringstream s;
  s << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so does not
  // replace the last good one.
  json c = json::parse(s.str(), nullptr, false);
  std::lock_guard lock(m_);
  // A file caught while the test rewrites it: keep what was read last.
  if (c.is_object()) lastControl_ = c;
  return lastControl_;
}

void fakeNode::log(const std::string& line) {
  // Connection threads log at the same time; the lock keeps their lines whole. Do not call this
  // with m_ held.
  std::lock_guard lock(m_);
  std::ofstream(control_ + ".log", std::ios::app) << line << "\n";
}

json fakeNode::prefs() {
  std::lock_guard lock(m_);
  return prefs_;
}

json fakeNode::patchPrefs(const json& masked) {
  std::lock_guard lock(m_);
  for (auto it = masked.begin(); it != masked.end(); ++it) {
    const std::string& k = it.key();
    // A field changes only if its mask is true: {"Hostname":"pc","HostnameSet":true} sets
    // Hostname, while the same without HostnameSet changes nothing.
    if (k.size() > 3 && k.ends_with("Set") && it->is_boolean() && it->get<bool>()) {
      std::string field = k.substr(0, k.size() - 3);
      if (masked.contains(field)) prefs_[field] = masked[field];
    }
  }
  return prefs_;
}

void fakeNode::startWith(const json& p) {
  std::lock_guard lock(m_);
  // Unlike patchPrefs this needs no masks: each key given overwrites the stored one, and the
  // others keep their values.
  for (auto it = p.begin(); it != p.end(); ++it) prefs_[it.key()] = *it;
  started_ = true;
}

void fakeNode::loginInteractive() {
  std::lock_guard lock(m_);
  loginAt_ = clock::now();
  loggedOut_ = false;
  // Forgetting the earlier sign-in makes the node pass through Starting again.
  signedInAt_.reset();
}

void fakeNode::logout() {
  std::lock_guard lock(m_);
  // started_ stays set, so the state falls back to NeedsLogin and not to NoState.
  loggedOut_ = true;
  loginAt_.reset();
  signedInAt_.reset();
}

// The caller holds m_. The order of the tests matters: each state is reached only when the ones
// before it are passed.
std::string fakeNode::backendStateLocked(const json& c) {
  if (!started_) return "NoState";
  if (loggedOut_ || !loginAt_) return "NeedsLogin";
  if (!c.value("SignedIn", false)) return "NeedsLogin";
  // The clock starts at the first query that sees SignedIn, not when the test wrote it. With the
  // default 300 ms, a query 299 ms later still says Starting and one at 300 ms goes on.
  if (!signedInAt_) signedInAt_ = clock::now();
  if (clock::now() - *signedInAt_ < std::chrono::milliseconds(ms(c, "StartingMs", 300))) return "Starting";
  if (c.value("MachineAuth", false)) return "NeedsMachineAuth";
  return "Running";
}

std::string fakeNode::backendState() {
  json c = control();
  std::lock_guard lock(m_);
  return backendStateLocked(c);
}

json fakeNode::status() {
  json c = control();
  std::lock_guard lock(m_);
  std::string state = backendStateLocked(c);
  bool run = state == "Running";
  json self = c.value("Self", json::object());
  std::string authURL;
  // The sign-in address appears only after an interactive login was asked for and AuthDelayMs has
  // passed, so a client has to poll for it.
  if (state == "NeedsLogin" && loginAt_ &&
      clock::now() - *loginAt_ >= std::chrono::milliseconds(ms(c, "AuthDelayMs", 300)))
    authURL = c.value("AuthURL", "");
  json ips = run ? nullIfEmpty(self.value("TailscaleIPs", json::array())) : json(nullptr);
  std::string host = prefs_.value("Hostname", "");
  json selfOut = {{"ID", run ? self.value("ID", "") : ""},
                  {"PublicKey", "nodekey:0000"},
                  {"HostName", host.empty() ? "standin-host" : host},
                  {"DNSName", run ? host + ".example.ts.net." : ""},
                  {"OS", "linux"},
                  {"UserID", run ? self.value("UserID", 0) : 0},
                  {"TailscaleIPs", ips},
                  {"Online", run}};
  json peers = json::object();
  if (run)
    for (const auto& p : peersOf(c)) {
      json out = {{"ID", p.value("ID", "")},
                  {"PublicKey", p.value("Key", "")},
                  {"HostName", p.value("HostName", "")},
                  {"DNSName", p.value("HostName", "") + ".example.ts.net."},
                  {"UserID", p.value("UserID", 0)},
                  {"TailscaleIPs", nullIfEmpty(p.value("TailscaleIPs", json::array()))},
                  {"Online", p.value("Online", false)},
                  {"Relay", "fra"}};
      if (p.value("Expired", false)) out["Expired"] = true;
      // Peers are keyed by Key, or by "nodekey:" and the ID when there is none; two records with
      // the same key leave only the later one.
      peers[p.value("Key", "nodekey:" + p.value("ID", ""))] = out;
    }
  return {{"Version", c.value("Version", "1.103.0-standin")},
          {"TUN", false},
          {"BackendState", state},
          {"HaveNodeKey", started_},
          {"AuthURL", authURL},
          {"TailscaleIPs", ips},
          {"Self", selfOut},
          {"Health", nullptr},
          {"MagicDNSSuffix", "example.ts.net"},
          {"CurrentTailnet", nullptr},
          {"Peer", peers.empty() ? json(nullptr) : peers},
          {"User", nullptr},
          {"ClientVersion", nullptr}};
}

bool fakeNode::shieldsUp() {
  std::lock_guard lock(m_);
  return prefs_.value("ShieldsUp", false);
}

bool fakeNode::refuseShieldsUp() {
  // Read before the lock, since control() locks m_ itself.
  int64_t refuse = ms(control(), "RefuseShieldsUp", 0);
  std::lock_guard lock(m_);
  // With a control value of 2, the first two calls return true and the third false. The count is
  // not reset, so raising the value to 3 later allows one more refusal.
  if (shieldsRefused_ >= refuse) return false;
  ++shieldsRefused_;
  return true;
}

json fakeNode::serveConfig() {
  std::lock_guard lock(m_);
  return serve_;
}

void fakeNode::setServeConfig(const json& cfg) {
  std::lock_guard lock(m_);
  serve_ = cfg;
}

std::optional<json> fakeNode::whoIs(const std::string& address) {
  std::string ip = hostOf(address);
  if (ip == "127.0.0.1") {
    std::lock_guard lock(m_);
    std::string_view tail(address);
    tail.remove_prefix(address.rfind(':') + 1);
    uint16_t port = 0;
    std::from_chars(tail.data(), tail.data() + tail.size(), port);
    auto it = inbound_.find(port);
    if (it == inbound_.end()) return std::nullopt;
    ip = hostOf(it->second);
  }
  auto r = routeTo(ip);
  if (!r) return std::nullopt;
  const json& p = r->peer;
  // A test may make the answer name someone else than the peer that owns the address.
  json as = p.value("WhoIs", json::object());
  std::string stable = as.value("StableID", p.value("ID", ""));
  int64_t user = as.value("User", p.value("UserID", int64_t{0}));
  json addrs = json::array();
  for (const auto& a : p.value("TailscaleIPs", json::array()))
    addrs.push_back(a.get<std::string>() +
                    (a.get<std::string>().find(':') == std::string::npos ? "/32" : "/128"));
  return json{{"Node",
               {{"ID", 1000 + std::hash<std::string>{}(stable) % 1000},
                {"StableID", stable},
                {"Name", p.value("HostName", "") + ".example.ts.net."},
                {"User", user},
                {"Addresses", addrs},
                {"Hostinfo", {{"Hostname", p.value("HostName", "")}}}}},
              {"UserProfile", {{"ID", user}, {"LoginName", "user@example.com"}, {"DisplayName", "User"}}},
              {"CapMap", json::object()}};
}

std::optional<route> fakeNode::routeTo(const std::string& ip) {
  json c = control();
  for (const auto& p : peersOf(c))
    if (has(p.value("TailscaleIPs", json::array()), ip)) return route{p.value("Wire", ""), p};
  return std::nullopt;
}

std::string fakeNode::selfIPv4() {
  json c = control();
  for (const auto& a : c.value("Self", json::object()).value("TailscaleIPs", json::array()))
    if (a.is_string() && a.get<std::string>().find(':') == std::string::npos) return a.get<std::string>();
  return {};
}

void fakeNode::mapInbound(uint16_t local, const std::string& src) {
  std::lock_guard lock(m_);
  inbound_[local] = src;
}

void fakeNode::unmapInbound(uint16_t local) {
  std::lock_guard lock(m_);
  // The system may give the port to another connection later, which must not be answered with the
  // old source.
  inbound_.erase(local);
}

uint16_t fakeNode::nextSourcePort() {
  std::lock_guard lock(m_);
  // The first port is 40001. After 65535 the 16-bit value wraps to 0 and is put back to 40000.
  if (++sourcePort_ < 40000) sourcePort_ = 40000;
  return sourcePort_;
}

}  // namespace ferrow::standin
