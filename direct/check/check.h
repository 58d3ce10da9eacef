#pragma once
// The network check: why this computer and another do not see each other. Gathering reads what
// the system shows (firewall rules, sockets, routes, answers of the other computer, beacons heard
// for 5 seconds) within 6 seconds, the slow parts side by side; each check is then a function of
// those facts that says what holds, or names the cause in plain words with the command that
// fixes it. Without Qt; never on the main thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "direct/check/facts.h"
#include "direct/check/firewall.h"
#include "direct/net/adapters.h"

namespace ferrow {

// In the order they are shown.
enum class checkKind { ports, portFree, beaconsIn, beaconsOut, peer, isolation, route, subnet, tailscale };

enum class checkCause {
  ok,
  notChecked,      // nothing to check, or not checkable here; holds
  rulesUnread,     // the firewall's rules need administrator rights to read; holds
  firewallDrops,   // this computer's rules drop the app's TCP or UDP port from the LAN
  portHeld,        // another program has the port
  noBeacons,       // no other computer's beacon arrived
  beaconsBlocked,  // this computer's beacons cannot leave on an adapter
  peerFirewall,    // the other computer answers ARP or ping, not the TCP port
  peerRefused,     // the other computer refuses the TCP port
  peerSilent,      // the other computer does not answer at all
  isolation,       // the Wi-Fi keeps its clients apart
  tunnelRoute,     // a VPN's route takes the LAN address
  noRoute,         // no route to the other computer
  otherSubnet,     // the other computer is on another subnet
  tailscaleLoggedOut,
  tailscaleDown,
};

struct checkResult {
  checkKind kind = checkKind::ports;
  checkCause cause = checkCause::ok;
  std::string text;  // the finding in plain words, translated
  std::string fix;   // a command to copy; empty when there is none
  bool holds() const {
    return cause == checkCause::ok || cause == checkCause::notChecked || cause == checkCause::rulesUnread;
  }
};

// The check's title, translated.
std::string checkTitle(checkKind k);
// Stable names for scripts: "ports", "firewall-drops", …
std::string checkName(checkKind k);
std::string causeName(checkCause c);

enum class peerAnswer { connected, refused, silent };
enum class tailscaleState { absent, running, loggedOut, daemonDown };

// What gathering found; every field is the system's own answer, so the checks are plain functions.
struct networkFacts {
  uint16_t port = 0;
  std::vector<localPath> paths;
  // The rules as nft -j and iptables-save print them; nullopt when not readable.
  std::optional<std::string> nftRules, iptablesRules;
  bool firewallProgram = false;  // nft or iptables-save is installed
  // The tool that manages them, for the fix.
  firewallManager manager = firewallManager::nftables;
  // Who has the port: TCP listening and UDP bound, with the holder when it could be found.
  bool tcpHeld = false, udpHeld = false;
  std::optional<portHolder> tcpHolder, udpHolder;
  pid_t self = 0;  // holders of this process are the app
  // Addresses whose beacons arrived; nullopt when nothing could listen.
  std::optional<std::vector<std::string>> beaconsFrom;
  // Per broadcast-capable adapter, the error of a send to its broadcast address (0: it left).
  std::vector<std::pair<std::string, int>> beaconSends;
  // The other computer; empty when none was named or paired.
  std::string peer;
  std::optional<routeAnswer> route;
  peerAnswer peerTcp = peerAnswer::silent;
  bool peerArp = false, peerPing = false;
  std::optional<std::string> gateway;
  bool gatewayAnswers = false;
  tailscaleState tailscale = tailscaleState::absent;
};

std::vector<checkResult> evaluate(const networkFacts& f);
bool allHold(const std::vector<checkResult>& results);

// How gathering reaches the system: the standard places, or stand-ins for tests.
struct checkSetup {
  std::string peer;  // dotted IPv4 of the other computer; empty for none
  uint16_t port = 39482;
  std::function<result<std::vector<ifaceAddr>>()> interfaces = systemInterfaces;
  // The addresses whose beacons the running app heard since the time given (the window's start);
  // empty: this process listens on the port itself (or, when the app holds it, on a raw socket).
  std::function<std::vector<std::string>(clock::time_point since)> heard;
  std::chrono::milliseconds listen{5000};
  std::filesystem::path root = "/";  // /proc, /etc and /run are under it
  std::vector<std::string> nft = {"/usr/sbin/nft", "/sbin/nft"};
  std::vector<std::string> iptablesSave = {"/usr/sbin/iptables-save", "/sbin/iptables-save"};
  std::vector<std::string> ip = {"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"};
  std::vector<std::string> tailscale = {"/usr/bin/tailscale", "/usr/local/bin/tailscale",
                                        "/usr/sbin/tailscale"};
};

// Gathers the facts; returns within listen plus a second.
networkFacts gather(const checkSetup& s);
// gather, then evaluate.
std::vector<checkResult> runNetworkCheck(const checkSetup& s);

// For the command line: one block per check, and the same as a JSON document.
std::string reportText(const std::vector<checkResult>& results);
std::string reportJSON(const std::vector<checkResult>& results);

}  // namespace ferrow
