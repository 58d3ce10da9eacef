/*
 * Gives test computers a second, overlay network and writes the JSON status that a fake client
 * command prints on each of them. Both join and signIn change members_ and then call publish,
 * which rewrites the report of every member because a signed-in report lists all the others. The
 * script reads its file anew at each call, so a running program sees a change the next time it
 * asks. meetOverTailnet runs the full order: join signed out, start, wait until each lists the
 * other, sign in, wait for sessions.
 */
#include "tests/system/systemtail.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// One account's tailnet, as the client names it.
constexpr const char* tailDomain = "tail7f3a2.ts.net";
// Self, the peers and the User table of a signed-in report carry this one number, so the members
// read as devices of a single user.
constexpr int64_t userID = 6'109'232'340'197'113;
constexpr const char* loginName = "bed-user@example.com";

// The client's own stable node identifiers have this form.
std::string stableID(int host) {
  // Four digits with leading zeros: host 7 gives nBed0007CNTRL.
  char buf[32];
  std::snprintf(buf, sizeof buf, "nBed%04dCNTRL", host);
  return buf;
}

// The key depends on the host number alone, so a node has the same key in each report. Host 11
// gives 56 zeros and then 5eed000b, 64 digits in all.
std::string hexKey(int host) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%064x", 0x5eed0000 + host);
  return buf;
}

// The decimal digits go into the last group as they are: host 11 ends in ::11.
std::string v6(int host) {
  return "fd7a:115c:a1e0::" + std::to_string(host);
}

// One folder for each computer, so each script prints its own computer's report. join fills it
// with the script and publish with status.json.
fs::path standinDir(const computer& c) {
  return c.dir() / "tailscale-client";
}

// The client prints the report of the tailscaled it talks to; this one prints what the bed wrote.
constexpr const char* standinScript = R"(#!/bin/sh
if [ "$1" = status ] && [ "$2" = --json ] && [ $# -eq 2 ]; then
  exec cat "$(dirname "$0")/status.json"
fi
echo "tailscale stand-in: only \"status --json\" is known" >&2
exit 1
)";

// The text goes to a neighbour file that then takes the final name, so a reader that opens
// status.json during an update gets the whole old report or the whole new one, not a part. The
// neighbour is in the same folder because a rename cannot cross file systems.
result<void> writeAtomically(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // The explicit flush brings out a write error, such as a full disk, which the stream's
    // destructor would swallow.
    if (!out.flush()) return error{"cannot write " + tmp.string(), {}, {}};
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) return error{"cannot replace " + p.string() + ": " + ec.message(), ec, {}};
  return {};
}

}  // namespace

// Members are told apart by the address of the computer object, so it must stay in place while the
// tailnet is used. The returned pointer leads into the vector and may dangle after the next join.
const systemTailnet::member* systemTailnet::find(const computer& c) const {
  for (const auto& m : members_)
    if (m.c == &c) return &m;
  return nullptr;
}

std::string systemTailnet::address(const computer& c) const {
  const member* m = find(c);
  return m ? std::string(tailSubnet) + std::to_string(m->host) : std::string();
}

std::string systemTailnet::nodeID(const computer& c) const {
  const member* m = find(c);
  return m ? stableID(m->host) : std::string();
}

// The member is recorded only after its adapter, script and mount are in place, so an error in
// those steps leaves members_ as it was.
result<void> systemTailnet::join(computer& c, bool signedIn) {
  if (find(c)) return error{c.name + " already joined the tailnet", {}, {}};
  // The first join brings the network up for all. up_ is set only on success, so a later join
  // tries again after a failure.
  if (!up_) {
    if (auto r = net_.up(); !r) return r;
    up_ = true;
  }
  // The overlay address ends as the LAN address does.
  int host = std::stoi(c.ip.substr(c.ip.rfind('.') + 1));
  if (auto r = net_.plug(c.netns(), tailAdapter, host); !r) return r;
  fs::path dir = standinDir(c);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error{"cannot create " + dir.string(), ec, {}};
  if (auto r = writeAtomically(dir / "tailscale", standinScript); !r) return r;
  // The stream creates the file without execute permission; this replaces its mode with 0750.
  fs::permissions(dir / "tailscale", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  ec);
  if (ec) return error{"cannot make the stand-in client runnable", ec, {}};
  c.mountOver(dir, clientFolder);
  members_.push_back({&c, host, signedIn});
  return publish();
}

// find returns a pointer to const, so changing the flag takes a search of its own.
result<void> systemTailnet::signIn(computer& c, bool signedIn) {
  for (auto& m : members_)
    if (m.c == &c) {
      m.signedIn = signedIn;
      return publish();
    }
  return error{c.name + " has not joined the tailnet", {}, {}};
}

// The first failed write ends the loop: members before it have their new report, the rest keep the
// old one.
result<void> systemTailnet::publish() const {
  auto status = [&](const member& m, bool self) {
    std::string ip = std::string(tailSubnet) + std::to_string(m.host);
    std::string name = m.c->hostName();
    bool online = m.signedIn;
    return json{
        {"ID", stableID(m.host)},
        {"PublicKey", "nodekey:" + hexKey(m.host)},
        {"HostName", name},
        {"DNSName", name + "." + tailDomain + "."},
        {"OS", "linux"},
        {"UserID", userID},
        {"TailscaleIPs", {ip, v6(m.host)}},
        {"AllowedIPs", {ip + "/32", v6(m.host) + "/128"}},
        {"Addrs", self ? json(nullptr) : json{m.c->ip + ":41641"}},
        {"CurAddr", self || !online ? "" : m.c->ip + ":41641"},
        {"Relay", "fra"},
        {"RxBytes", 0},
        {"TxBytes", 0},
        {"Created", "2026-11-02T09:14:03.512Z"},
        {"LastWrite", "0001-01-01T00:00:00Z"},
        {"LastSeen", "0001-01-01T00:00:00Z"},
        {"LastHandshake", "0001-01-01T00:00:00Z"},
        {"Online", online},
        {"ExitNode", false},
        {"ExitNodeOption", false},
        {"Active", !self && online},
        {"PeerAPIURL", {"http://" + ip + ":51203"}},
        {"InNetworkMap", true},
        {"InMagicSock", !self},
        {"InEngine", !self},
    };
  };
  for (const auto& m : members_) {
    json report;
    if (m.signedIn) {
      // Starts as an object so that a lone signed-in member prints {} and not null.
      json peers = json::object();
      // Signed-out members stay in the list, with Online false. The map key is the same string as
      // the peer's PublicKey.
      for (const auto& other : members_)
        if (&other != &m) peers["nodekey:" + hexKey(other.host)] = status(other, false);
      json self = status(m, true);
      report = json{
          {"Version", "1.76.6-t0a1b2c3d4-g5e6f7a8b9"},
          {"TUN", true},
          {"BackendState", "Running"},
          {"AuthURL", ""},
          {"TailscaleIPs", self["TailscaleIPs"]},
          {"Self", self},
          {"Health", json::array()},
          {"MagicDNSSuffix", tailDomain},
          {"CurrentTailnet",
           {{"Name", loginName}, {"MagicDNSSuffix", tailDomain}, {"MagicDNSEnabled", true}}},
          {"CertDomains", nullptr},
          {"Peer", peers},
          {"User",
           {{std::to_string(userID),
             {{"ID", userID},
              {"LoginName", loginName},
              {"DisplayName", "Bed User"},
              {"ProfilePicURL", ""},
              {"Roles", json::array()}}}}},
          {"ClientVersion", nullptr},
      };
    } else {
      // What a client prints while it waits for the user to sign in.
      report = json{
          {"Version", "1.76.6-t0a1b2c3d4-g5e6f7a8b9"},
          {"TUN", true},
          {"BackendState", "NeedsLogin"},
          {"AuthURL", ""},
          {"TailscaleIPs", nullptr},
          {"Self",
           {{"ID", ""},
            {"PublicKey", "nodekey:" + hexKey(m.host)},
            {"HostName", m.c->hostName()},
            {"DNSName", ""},
            {"OS", ""},
            {"UserID", 0},
            {"TailscaleIPs", nullptr},
            {"Online", false}}},
          {"Health", {"state=NeedsLogin, wantRunning=false"}},
          {"MagicDNSSuffix", ""},
          {"CurrentTailnet", nullptr},
          {"CertDomains", nullptr},
          {"Peer", nullptr},
          {"User", nullptr},
          {"ClientVersion", nullptr},
      };
    }
    if (auto r = writeAtomically(standinDir(*m.c) / "status.json", report.dump(2) + "\n"); !r) return r;
  }
  return {};
}

result<void> meetOverTailnet(systemTailnet& tail, computer& a, computer& b) {
  for (computer* c : {&a, &b}) {
    if (auto r = tail.join(*c, false); !r) return r;
    if (auto r = c->start(); !r) return r;
  }
  for (auto [c, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    // Plain variables for the lambda to capture in place of the structured bindings.
    const std::string address = other->ip;
    computer& own = *c;
    if (!waitFor([&] { return findStarting(own, "label", address).has_value(); }, 20s))
      return error{own.name + " lists no nearby " + address + ":" + shownControls(own), {}, {}};
  }
  // After the first signIn, a's report still shows b with Online false. The second rewrites both
  // reports, so the wait for sessions starts only after both.
  for (computer* c : {&a, &b})
    if (auto r = tail.signIn(*c, true); !r) return r;
  for (computer* c : {&a, &b})
    if (!showsSessions(*c, 1, 30s)) return error{c->name + ": no session over the tailnet", {}, {}};
  return {};
}

}  // namespace ferrow::bed
