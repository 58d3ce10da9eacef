#include "network/members/members.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "network/members/address.h"

namespace ferrow::bridge {
namespace {

using hints = std::vector<memberHint>;

// Shaped after "netbird status --json": the own address carries its prefix length.
const char* netbirdStatus = R"({
  "peers": {
    "total": 7,
    "connected": 4,
    "details": [
      {"fqdn": "laptop-anna.netbird.cloud.", "netbirdIp": "100.92.14.7", "publicKey": "x1=",
       "status": "Connected", "statusSince": "2024-05-02T10:11:12Z", "connectionType": "P2P", "latency": 3120000},
      {"fqdn": "nas.netbird.cloud", "netbirdIp": "100.92.200.3", "status": "Idle"},
      {"fqdn": "old-box.netbird.cloud", "netbirdIp": "100.92.33.9", "status": "Disconnected"},
      {"fqdn": "echo-of-me.netbird.cloud", "netbirdIp": "100.92.1.1", "status": "Connected"},
      {"fqdn": "public.example.", "netbirdIp": "203.0.113.5", "status": "Connected"},
      {"fqdn": "bound-here.netbird.cloud", "netbirdIp": "100.92.50.50", "status": "connected"},
      {"fqdn": "quiet 🚀 box!.netbird.cloud", "netbirdIp": "100.92.60.1"}
    ]
  },
  "cliVersion": "0.27.4",
  "daemonVersion": "0.27.4",
  "management": {"url": "https://api.netbird.io:443", "connected": true},
  "netbirdIp": "100.92.1.1/16",
  "publicKey": "me=",
  "fqdn": "me.netbird.cloud",
  "quantumResistance": false
})";

// Shaped after "easytier-cli -o json peer"; the tool lists its own node with the cost "Local".
const char* easytierPeers = R"j([
  {"cidr": "10.144.144.1/24", "ipv4": "10.144.144.1", "hostname": "desk-main", "cost": "Local",
   "lat_ms": "-", "loss_rate": "-", "tunnel_proto": "-", "nat_type": "FullCone", "id": "1806521234"},
  {"cidr": "10.144.144.2/24", "ipv4": "10.144.144.2", "hostname": "  laptop 🚀 (work)!  ", "cost": "p2p",
   "lat_ms": "3.21", "loss_rate": "0.0%", "tunnel_proto": "udp", "nat_type": "PortRestricted", "id": "99"},
  {"cidr": "10.144.144.3/24", "ipv4": "", "hostname": "relay-only", "cost": "relay(2)"
},
  {"cidr": "10.144.144.9/24", "ipv4": "10.144.144.4", "hostname": "mismatch", "cost": "p2p"},
  {"cidr": "", "ipv4": "", "hostname": "no-address", "cost": "p2p"},
  {"cidr": "", "ipv4": "44.1.2.3", "hostname": "public", "cost": "p2p"},
  {"cidr": "10.144.144.5/24", "ipv4": "10.144.144.5", "hostname": "bound-here", "cost": "p2p"},
  {"Result": [
    {"IPv4": "10.144.144.6", "CIDR": "", "Hostname": "wrapped", "Cost": "p2p"},
    {"IPv4": "10.144.144.7", "CIDR": "", "Hostname": "wrapped-self", "Cost": "LOCAL"}
  ]},
  {"ipv4": "10.144.144.8", "hostname": "empty-result", "cost": "p2p", "Result": []},
  {"ipv4": "10.144.144.10", "hostname": "null-result", "cost": "p2p", "Result": null}
])j";

// "wg show all allowed-ips": interface, peer key, allowed prefixes.
const char* wgAllowed =
    "wg0\tq6yZ4rD4oD3UXAm7bNcjr+dl7EqvEuFtDp3aGYqfv0k=\t10.8.0.2/32 fd42:42:42::2/128\n"
    "wg0\tHUdTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.3/32\r\n"
    "wg0\tAbcTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.0/24\n"
    "wg0\tDefTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.4/32 10.8.0.5/32\n"
    "wg0\tGhiTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t(none)\n"
    "wg0\tIpvTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\tfd42:42:42::9/128\n"
    "wg1\tJklTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\tfd00::2/128,192.168.77.2/32\n"
    "wg1\tMnoTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t0.0.0.0/0\n"
    "wg1\tPqrTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t8.8.8.8/32\n"
    "wg1\tStuTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.9/32\n"
    "wg1\t\t10.8.0.6/32\n"
    "\tVwxTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.7/32\n"
    "wg1\tYzaTq1vF2C4i6oUe0FvKkBX0PvRPAw1fnNx2aWm5lEs=\t10.8.0.8/32 garbage\n"
    "Unable to access interface: Operation not permitted\n";

TEST(ParseMembers, ToolSamples) {
  localSet local{"100.92.50.50", "10.144.144.5", "10.8.0.9", "127.0.0.1", "fe80::1"};
  struct {
    const char* source;
    const char* output;
    hints want;
  } cases[] = {
      {"netbird",
       netbirdStatus,
       {{"100.92.14.7", "laptop-anna.netbird.cloud", "netbird"},
        {"100.92.60.1", "quiet  box.netbird.cloud", "netbird"}}},
      {"easytier",
       easytierPeers,
       {{"10.144.144.2", "laptop  (work)", "easytier"},
        {"10.144.144.3", "relay-only", "easytier"},
        {"10.144.144.6", "wrapped", "easytier"},
        {"10.144.144.10", "null-result", "easytier"}}},
      {"wireguard",
       wgAllowed,
       {{"10.8.0.2", "", "wireguard"}, {"10.8.0.3", "", "wireguard"}, {"192.168.77.2", "", "wireguard"}}},
      // Only the three tools are known.
      {"zerotier", easytierPeers, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMembers(c.source, c.output, local), c.want) << c.source;
}

TEST(ParseMembers, NetbirdStatusRules) {
  auto one = [](const std::string& own, const std::string& peer) {
    return parseMembers("netbird", R"({"NetbirdIP": ")" + own + R"(", "Peers": {"Details": [)" + peer + "]}}",
                        {});
  };
  // Any letter case of "connected" passes, an empty or absent status too, anything else not.
  EXPECT_EQ(one("100.92.1.1", R"({"NetbirdIP": "100.92.2.2", "Status": "CONNECTED"})").size(), 1u);
  EXPECT_EQ(one("100.92.1.1", R"({"NetbirdIP": "100.92.2.2", "Status": ""})").size(), 1u);
  EXPECT_EQ(one("100.92.1.1", R"({"NetbirdIP": "100.92.2.2", "Status": "connecting"})").size(), 0u);
  // Without an own address, peers without an address compare equal to it and are skipped; others stay.
  EXPECT_EQ(one("", R"({"Status": "Connected"}, {"NetbirdIP": "100.92.2.2"})").size(), 1u);
  // An own address outside the ranges counts as none.
  EXPECT_EQ(one("8.8.8.8", R"({"NetbirdIP": "100.92.2.2"})").size(), 1u);
  // Only one trailing dot goes before the label is cleaned.
  EXPECT_EQ(one("", R"({"NetbirdIP": "100.92.2.2", "FQDN": "a.b.."})")[0].Label, "a.b.");
}

TEST(ParseMembers, MalformedOutputYieldsNothing) {
  struct {
    const char* source;
    std::string output;
  } cases[] = {
      {"netbird", ""},
      {"netbird", "not json"},
      {"netbird",
       R"({"netbirdIp": "100.92.1.1/16", "peers": {"details": [{"netbirdIp": "100.92.2.2"}]}} trailing)"},
      {"netbird", R"({"netbirdIp": 5, "peers": {"details": [{"netbirdIp": "100.92.2.2"}]}})"},
      {"netbird", R"({"peers": [{"netbirdIp": "100.92.2.2"}]})"},
      {"netbird", R"({"peers": {"details": {"netbirdIp": "100.92.2.2"}}})"},
      // A wrong type after good entries spoils the whole answer.
      {"netbird", R"({"peers": {"details": [{"netbirdIp": "100.92.2.2"}, {"status": true}]}})"},
      {"netbird", R"({"peers": {"details": [{"netbirdIp": "100.92.2.2"}, "x"]}})"},
      {"netbird", R"([{"netbirdIp": "100.92.2.2"}])"},
      {"netbird", "{\"peers\": {\"details\": [{\"netbirdIp\": \"100.92.2.2\", \"fqdn\": \"a\xff\"}]}}"},
      {"easytier", R"({"ipv4": "10.144.144.2"})"},
      {"easytier", R"([{"ipv4": "10.144.144.2"}, 7])"},
      {"easytier", R"([{"ipv4": "10.144.144.2"}, {"ipv4": ["10.144.144.3"]}])"},
      {"easytier", R"([{"ipv4": "10.144.144.2"}, {"Result": {"ipv4": "10.144.144.3"}}])"},
      {"easytier", R"([{"ipv4": "10.144.144.2"}, {"Result": [{"cost": 1}]}])"},
      {"easytier", "[" + std::string(100000, '[')},
      {"netbird", std::string(100000, '[') + std::string(100000, ']')},
      // Longer than any tool may write.
      {"wireguard", "wg0\tk=\t10.8.0.2/32\n" + std::string(statusLimit, '\n')},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(parseMembers(c.source, c.output, {}).empty()) << c.output.substr(0, 80);
}

TEST(ParseMembers, AtMostSourceLimitPerTool) {
  std::string wg, easy = "[", bird = R"({"peers": {"details": [)";
  for (int i = 0; i < 300; ++i) {
    std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    wg += "wg0\tk" + std::to_string(i) + "=\t" + ip + "/32\n";
    easy += std::string(i ? "," : "") + R"({"ipv4": ")" + ip + R"(", "hostname": "h", "cost": "p2p"})";
    bird += std::string(i ? "," : "") + R"({"netbirdIp": ")" + ip + R"("})";
  }
  easy += "]";
  bird += "]}}";
  std::pair<const char*, std::string> outputs[] = {{"wireguard", wg}, {"easytier", easy}, {"netbird", bird}};
  for (const auto& [source, output] : outputs) {
    auto got = parseMembers(source, output, {});
    ASSERT_EQ(got.size(), sourceLimit) << source;
    // The first ones in the tool's order are kept.
    EXPECT_EQ(got.front().IP, "10.1.0.1") << source;
    EXPECT_EQ(got.back().IP, "10.1.1.6") << source;
  }
}

TEST(DisplayLabel, Cleaning) {
  std::string sixty(60, 'x'), fortyEight(48, 'x');
  struct {
    std::string in, want;
  } cases[] = {
      {"  alpha  ", "alpha"},
      {"laptop 🚀 (work)!", "laptop  (work)"},
      {"db_01.lan-(b)", "db_01.lan-(b)"},
      {"中文主机-01", "中文主机-01"},
      {"Ünïcödé ΑΒΓ", "Ünïcödé ΑΒΓ"},
      {"٣٤ Ⅻ ½", "٣٤ Ⅻ ½"},
      {"tab\tname\n", "tabname"},
      {"a\xff\xfe"
       "b",
       "ab"},
      {"!!!@@@", ""},
      {"", ""},
      {sixty, fortyEight},
      // Surrounding white space, Unicode's too, goes before counting.
      {" \u3000\u00a0 " + sixty, fortyEight},
      // Kept spaces count; the cut comes first, the trim after.
      {"ab" + std::string(46, ' ') + "cd", "ab"},
      {"ab" + std::string(45, ' ') + "cd", "ab" + std::string(45, ' ') + "c"},
      {std::string(50, '!') + "ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayLabel(c.in), c.want) << c.in;
}

TEST(MergeMembers, DedupConflictsOrderAndCap) {
  memberHint a{"10.0.0.1", "alpha", "netbird"}, b{"10.0.0.2", "beta", "easytier"};
  struct {
    const char* name;
    std::vector<hints> lists;
    hints want;
  } cases[] = {
      {"equal reports count once", {{a, b}, {a}, {a}}, {b, a}},
      {"another label conflicts", {{a, b}, {{"10.0.0.1", "alpha2", "netbird"}}}, {b}},
      {"another source conflicts", {{a}, {{"10.0.0.1", "alpha", "easytier"}}, {b}}, {b}},
      {"a conflict stays whatever follows", {{a}, {{"10.0.0.1", "", "wireguard"}}, {a}, {a}}, {}},
      {"within one list too", {{a, {"10.0.0.1", "ALPHA", "netbird"}}}, {}},
      {"source, label, address, byte-wise",
       {{{"10.0.0.9", "a", "wireguard"},
         {"10.0.0.10", "a", "wireguard"},
         {"10.0.0.3", "b", "netbird"},
         {"10.0.0.4", "B", "netbird"},
         {"10.0.0.5", "z", "easytier"}}},
       {{"10.0.0.5", "z", "easytier"},
        {"10.0.0.4", "B", "netbird"},
        {"10.0.0.3", "b", "netbird"},
        {"10.0.0.10", "a", "wireguard"},
        {"10.0.0.9", "a", "wireguard"}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeMembers(c.lists), c.want) << c.name;

  hints many;
  for (int i = 0; i < 200; ++i)
    many.push_back({"10.2.0." + std::to_string(i), "n" + std::to_string(1000 + i), "netbird"});
  auto got = mergeMembers({many});
  ASSERT_EQ(got.size(), membersLimit);
  EXPECT_EQ(got.front().Label, "n1000");
  EXPECT_EQ(got.back().Label, "n1127");
}

TEST(EncodeMembers, ArrayOfOrderedObjects) {
  EXPECT_EQ(encodeMembers({}), "[]");
  EXPECT_EQ(
      encodeMembers({{"10.0.0.1", "a \"q\"", "netbird"}, {"10.0.0.2", "", "wireguard"}}),
      R"([{"IP":"10.0.0.1","Label":"a \"q\"","Source":"netbird"},{"IP":"10.0.0.2","Label":"","Source":"wireguard"}])");
}

}  // namespace
}  // namespace ferrow::bridge
