/*
 * Feeds hand-built facts to evaluate and compares each finding's cause and fix command with the
 * expected ones, then checks the text and JSON reports and one real gathering run. The fact-based
 * tests start from a set in which every check holds and change a few fields, so a failing check
 * can be traced to the change. They touch neither network nor system. The last test instead binds
 * a real socket and sends datagrams over loopback while gather listens, so its order of steps and
 * its timing matter.
 */
#include "direct/check/check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// nft's listing of an inet filter table whose input chain drops tcp dport 39482.
constexpr const char* tcpDropped =
    R"({"nftables": [{"table": {"family": "inet", "name": "filter", "handle": 3}}, {"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 2, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 39482}}, {"drop": null}]}}]})";
// A listing that could be read but has no chain, so nothing in it can drop a packet. An unset
// nftRules is a different fact: the rules could not be read.
constexpr const char* noTables = R"({"nftables": [{"metainfo": {"version": "1.0.6"}}]})";

// Two computers on one LAN that see each other: every check holds.
networkFacts allGood() {
  networkFacts f;
  f.port = 39482;
  // The same pid as in both holders below, which makes the held port the app's own and not a
  // conflict.
  f.self = 4242;
  f.paths = {{"10.77.0.2", "eth0", "", 24}};
  f.nftRules = noTables;
  f.firewallProgram = true;
  f.tcpHeld = f.udpHeld = true;
  f.tcpHolder = f.udpHolder = portHolder{4242, "Ferrow"};
  f.beaconsFrom = std::vector<std::string>{"10.77.0.3"};
  f.beaconSends = {{"eth0", 0}};
  f.peer = "10.77.0.3";
  f.route = routeAnswer{"eth0", "", "10.77.0.2"};
  f.peerTcp = peerAnswer::connected;
  f.gateway = "10.77.0.1";
  f.tailscale = tailscaleState::running;
  return f;
}

// The reference points into rs, so the vector must outlive it; a temporary will do only within the
// same full expression. A missing kind throws, which fails the test instead of comparing some
// other check's result.
const checkResult& resultOf(const std::vector<checkResult>& rs, checkKind k) {
  for (const checkResult& r : rs)
    if (r.kind == k) return r;
  throw std::logic_error("no result of the kind");
}

// One row of the table: change edits a fresh allGood(), and kind selects the one result whose
// cause and fix are compared.
struct causeCase {
  const char* name;
  std::function<void(networkFacts&)> change;
  checkKind kind;
  checkCause cause;
  const char* fix;  // the whole command; nullptr: none
};

TEST(networkCheck, eachCauseIsNamedWithItsFix) {
  const causeCase cases[] = {
      {"this computer's nftables drops the port", [](networkFacts& f) { f.nftRules = tcpDropped; },
       checkKind::ports, checkCause::firewallDrops,
       "sudo nft insert rule inet filter input tcp dport 39482 accept"},
      {"ufw manages the rules that drop",
       [](networkFacts& f) {
         f.nftRules = tcpDropped;
         f.manager = firewallManager::ufw;
       },
       checkKind::ports, checkCause::firewallDrops, "sudo ufw allow in 39482/tcp"},
      {"rules that need root to read", [](networkFacts& f) { f.nftRules.reset(); }, checkKind::ports,
       checkCause::rulesUnread, "sudo Ferrow --check-network"},
      {"another program has the port",
       [](networkFacts& f) {
         // Pid 777 is not self (4242), so the port counts as taken and the fix can name the
         // process. In the next case the port is held but the holder is unknown, so the fix is a
         // command that lists it.
         f.tcpHolder = portHolder{777, "python3"};
       },
       checkKind::portFree, checkCause::portHeld, "kill 777"},
      {"another user's program has the port", [](networkFacts& f) { f.udpHolder.reset(); },
       checkKind::portFree, checkCause::portHeld, "sudo ss -tulpn 'sport = :39482'"},
      {"no beacon arrives", [](networkFacts& f) { f.beaconsFrom->clear(); }, checkKind::beaconsIn,
       checkCause::noBeacons, nullptr},
      {"beacons cannot leave",
       [](networkFacts& f) {
         // One refused adapter is enough for the finding, even though the send on wlan0 left.
         f.beaconSends = {{"eth0", EPERM}, {"wlan0", 0}};
       },
       checkKind::beaconsOut, checkCause::beaconsBlocked, nullptr},
      {"the other computer's firewall",
       [](networkFacts& f) {
         f.peerTcp = peerAnswer::silent;
         // An ARP answer with a silent TCP port shows that the computer is up and reachable on the
         // link, which points to its firewall.
         f.peerArp = true;
       },
       checkKind::peer, checkCause::peerFirewall, "sudo Ferrow --check-network"},
      {"the other computer refuses", [](networkFacts& f) { f.peerTcp = peerAnswer::refused; },
       checkKind::peer, checkCause::peerRefused, "sudo Ferrow --check-network"},
      {"the Wi-Fi isolates its clients",
       [](networkFacts& f) {
         // Here peerArp and peerPing stay false while the gateway answers and no beacon arrives:
         // the network works, yet the other computer cannot be seen at all.
         f.peerTcp = peerAnswer::silent;
         f.gatewayAnswers = true;
         f.beaconsFrom->clear();
       },
       checkKind::isolation, checkCause::isolation, nullptr},
      {"a VPN takes the LAN address",
       [](networkFacts& f) {
         f.paths.push_back({"10.99.0.1", "tun0", "tunnel", 24});
         f.route = routeAnswer{"tun0", "", "10.99.0.1"};
       },
       checkKind::route, checkCause::tunnelRoute, "sudo ip route replace 10.77.0.3/32 dev eth0"},
      {"no route at all", [](networkFacts& f) { f.route.reset(); }, checkKind::route, checkCause::noRoute,
       nullptr},
      {"two subnets",
       [](networkFacts& f) {
         f.peer = "10.77.1.3";
         f.route = routeAnswer{"eth0", "10.77.0.1", "10.77.0.2"};
       },
       checkKind::subnet, checkCause::otherSubnet, nullptr},
      {"Tailscale logged out", [](networkFacts& f) { f.tailscale = tailscaleState::loggedOut; },
       checkKind::tailscale, checkCause::tailscaleLoggedOut, "sudo tailscale up"},
      {"tailscaled down", [](networkFacts& f) { f.tailscale = tailscaleState::daemonDown; },
       checkKind::tailscale, checkCause::tailscaleDown, "sudo systemctl start tailscaled"},
  };
  for (const causeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh facts for each row, so no change leaks into the next one.
    networkFacts f = allGood();
    c.change(f);
    std::vector<checkResult> rs = evaluate(f);
    const checkResult& r = resultOf(rs, c.kind);
    EXPECT_EQ(r.cause, c.cause) << r.text;
    EXPECT_FALSE(r.text.empty());
    // A null fix becomes an empty string first, because a null pointer must not be compared with a
    // std::string.
    EXPECT_EQ(r.fix, c.fix ? c.fix : "");
    // When the finding holds, as with unread rules, this demands that the other checks hold too.
    // When it fails, it only demands that the whole fails.
    EXPECT_EQ(allHold(rs), r.holds());
  }
}

TEST(networkCheck, allGoodHoldsAndTheHarmlessFindingsToo) {
  networkFacts good = allGood();
  std::vector<checkResult> rs = evaluate(good);
  // One result for each of the nine kinds, including those with nothing to check.
  ASSERT_EQ(rs.size(), 9u);
  for (const checkResult& r : rs) EXPECT_EQ(r.cause, checkCause::ok) << checkName(r.kind) << ": " << r.text;
  EXPECT_TRUE(allHold(rs));

  // A tailnet address over the tailnet's adapter is no VPN capturing the LAN.
  networkFacts tail = allGood();
  tail.peer = "100.101.102.103";
  // The /32 covers only this computer's own tailnet address, so the peer is in no adapter's
  // subnet; that must not count as another subnet either.
  tail.paths.push_back({"100.64.0.7", "tailscale0", "tailscale", 32});
  tail.route = routeAnswer{"tailscale0", "", "100.64.0.7"};
  EXPECT_TRUE(allHold(evaluate(tail)));

  // Nothing named to check, no Tailscale, no firewall at all, the port free: nothing fails.
  networkFacts bare = allGood();
  bare.peer.clear();
  bare.route.reset();
  bare.tailscale = tailscaleState::absent;
  // Unread rules together with no firewall program: there is nothing to read, so this must not
  // fail.
  bare.nftRules.reset();
  bare.firewallProgram = false;
  bare.tcpHeld = bare.udpHeld = false;
  EXPECT_TRUE(allHold(evaluate(bare)));
}

TEST(networkCheck, reportsForPeopleAndScripts) {
  networkFacts f = allGood();
  f.nftRules = tcpDropped;
  std::vector<checkResult> rs = evaluate(f);
  std::string text = reportText(rs);
  EXPECT_NE(text.find("✗ "), std::string::npos);
  // The command stands on a line of its own, indented by four spaces, so it can be copied whole.
  EXPECT_NE(text.find("\n    sudo nft insert rule inet filter input tcp dport 39482 accept\n"),
            std::string::npos);

  auto doc = nlohmann::json::parse(reportJSON(rs));
  EXPECT_FALSE(doc["ok"].get<bool>());
  ASSERT_EQ(doc["checks"].size(), 9u);
  // Results keep the order of checkKind, so index 0 is ports and index 1 is portFree.
  EXPECT_EQ(doc["checks"][0]["check"], "ports");
  EXPECT_EQ(doc["checks"][0]["cause"], "firewall-drops");
  EXPECT_FALSE(doc["checks"][0]["ok"].get<bool>());
  EXPECT_EQ(doc["checks"][1]["cause"], "ok");

  // A program may name itself with any bytes; the report still is JSON.
  networkFacts odd = allGood();
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, and nlohmann's dump throws on such strings
  // by default. Pid 99 is not self, so the port is still reported as held.
  odd.tcpHolder = portHolder{99, "bad\xff\xfename"};
  auto oddDoc = nlohmann::json::parse(reportJSON(evaluate(odd)));
  EXPECT_EQ(oddDoc["checks"][1]["cause"], "port-held");
}

// Gathering on the real system: a port of this process, and beacons from loopback.
TEST(networkCheck, gatheringFindsTheHolderAndTheBeaconsOfTheWindow) {
  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  // The port stays 0, so the kernel picks a free one; getsockname then writes it back into sa,
  // which also serves as the target of the datagrams.
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(tcp, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(tcp, reinterpret_cast<sockaddr*>(&sa), &len);

  checkSetup s;
  s.port = ntohs(sa.sin_port);
  s.listen = 800ms;
  s.interfaces = [] { return result<std::vector<ifaceAddr>>(std::vector<ifaceAddr>{}); };
  // With no paths to try, the tools installed on the test machine cannot influence the result. The
  // root stays "/", so the holder is looked up in the real /proc.
  s.nft = s.iptablesSave = s.ip = s.tailscale = {};
  std::jthread sender([&] {
    // A datagram sent before anyone listens is lost, so the sender waits 200 ms into the 800 ms
    // window.
    std::this_thread::sleep_for(200ms);
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::string beacon = "QM4 " + std::string(64, 'A');
    ::sendto(u, "QM4 ", 4, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);  // no beacon
    ::sendto(u, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::close(u);
  });
  // The socket must still be listening while gather looks for its holder, so it is closed only
  // afterwards.
  networkFacts f = gather(s);
  ::close(tcp);
  EXPECT_TRUE(f.tcpHeld);
  ASSERT_TRUE(f.tcpHolder);
  EXPECT_EQ(f.tcpHolder->pid, ::getpid());
  ASSERT_TRUE(f.beaconsFrom);
  // Two datagrams came from loopback, and exactly one entry is expected.
  EXPECT_EQ(*f.beaconsFrom, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(f.tailscale, tailscaleState::absent);
  EXPECT_FALSE(f.firewallProgram);
  EXPECT_EQ(resultOf(evaluate(f), checkKind::portFree).cause, checkCause::ok);
}

}  // namespace
}  // namespace ferrow
