/*
 * Checks address classification with tables of made-up interfaces, so the results do not depend on
 * the computer that runs them. The exception is the last test, which reads the real interface
 * list. Each table loop prints the row's text or address on a mismatch, so one run shows all
 * failing rows.
 */
#include "direct/net/adapters.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// The key comes from adapterKey, as in localPaths, so the onLAN and connectedAdapter rows depend
// on the name patterns too. The prefix is given directly and bypasses the netmask conversion.
localPath path(const char* ip, const char* adapter, int prefix) {
  return {ip, adapter, adapterKey(adapter), prefix};
}

// Covers the three things that decide the answer: the adapter's name, the longest matching prefix,
// and the paths that are left out.
TEST(adapters, onLAN) {
  struct row {
    const char* what;
    std::vector<localPath> paths;
    const char* address;
    bool lan;
  };
  // Two paths with the same /24 must both be ordinary, so eth0 with wlan0 is true and eth0 with
  // br0 is false. With different prefixes only the longer one counts, in either direction: a
  // tunnel /16 beats the LAN /8, and a LAN /24 beats a tunnel /8. The row with the key "zerotier"
  // on eth0 is written out by hand, since path() would give that name an empty key and the row
  // would then be true.
  const std::vector<row> rows = {
      {"Ethernet subnet", {path("192.168.1.2", "eth0", 24)}, "192.168.1.7", true},
      {"outside every subnet", {path("192.168.1.2", "eth0", 24)}, "192.168.2.7", false},
      {"Wi-Fi, systemd name", {path("192.168.1.2", "wlp2s0", 24)}, "192.168.1.7", true},
      {"Ethernet, systemd name", {path("192.168.1.2", "enp3s0", 24)}, "192.168.1.7", true},
      {"eno1", {path("192.168.1.2", "eno1", 24)}, "192.168.1.7", true},
      {"wlan0", {path("192.168.1.2", "wlan0", 24)}, "192.168.1.7", true},
      {"bridge", {path("192.168.1.2", "br0", 24)}, "192.168.1.7", false},
      {"docker", {path("172.17.0.1", "docker0", 16)}, "172.17.0.5", false},
      {"veth", {path("10.1.0.1", "veth1a2b", 24)}, "10.1.0.5", false},
      {"ethX is no Ethernet name", {path("192.168.1.2", "ethx", 24)}, "192.168.1.7", false},
      {"same /24 on eth0 and br0",
       {path("192.168.1.2", "eth0", 24), path("192.168.1.3", "br0", 24)},
       "192.168.1.50",
       false},
      {"same /24 on eth0 and wlan0",
       {path("192.168.1.2", "eth0", 24), path("192.168.1.3", "wlan0", 24)},
       "192.168.1.50",
       true},
      {"tunnel /16 inside the LAN /8",
       {path("10.0.0.5", "eth0", 8), path("10.147.17.5", "tun0", 16)},
       "10.147.17.9",
       false},
      {"LAN /8 outside the tunnel /16",
       {path("10.0.0.5", "eth0", 8), path("10.147.17.5", "tun0", 16)},
       "10.2.3.4",
       true},
      {"longer LAN prefix inside a tunnel",
       {path("10.0.0.1", "tun0", 8), path("10.1.2.3", "eth0", 24)},
       "10.1.2.9",
       true},
      {"/32", {path("192.168.1.2", "eth0", 32)}, "192.168.1.2", false},
      {"/32 beside", {path("192.168.1.2", "eth0", 32)}, "192.168.1.3", false},
      {"own address", {path("192.168.1.2", "eth0", 24)}, "192.168.1.2", false},
      {"own address on another adapter",
       {path("192.168.1.2", "eth0", 24), path("192.168.1.3", "eth1", 24)},
       "192.168.1.3",
       true},
      {"mask not contiguous", {path("192.168.1.2", "eth0", 0)}, "192.168.1.7", false},
      {"VPN tool adapter named like Ethernet", {{"10.8.0.2", "eth0", "zerotier", 24}}, "10.8.0.7", false},
      {"not an address", {path("192.168.1.2", "eth0", 24)}, "192.168.1.x", false},
      {"no paths", {}, "192.168.1.7", false},
  };
  for (const auto& r : rows) EXPECT_EQ(onLAN(r.paths, r.address), r.lan) << r.what;
}

// Checks both functions on the same names, because multicastAdapter builds on the key but is not
// decided by it alone: tun0 and tap0 are both "tunnel", yet only tap0 is multicast.
TEST(adapters, adapterKeyAndMulticast) {
  struct row {
    const char* name;
    const char* key;
    bool multicast;
  };
  // Many names sit on either side of a pattern's edge. "zt" lacks the tail that "zt0" has, "tapA"
  // has a letter where "tap0" has a digit, and "feth2041" contains "eth" but does not begin with
  // it. The tool keys expected here come from the table behind networkTools, so a change there can
  // fail these rows.
  const row rows[] = {
      {"eth0", "", false},
      {"enp3s0", "", false},
      {"wlp2s0", "", false},
      {"br0", "", false},
      {"docker0", "", false},
      {"ZeroTier One [8056c2e21c]", "zerotier", true},
      {"ztrf26s5jd", "zerotier", true},
      {"zt0", "zerotier", true},
      {"zt", "", false},
      {"wg0", "tunnel", false},
      {"wireguard", "wireguard", false},
      {"utun3", "tunnel", false},
      {"tun0", "tunnel", false},
      {"tap0", "tunnel", true},
      {"tap12", "tunnel", true},
      {"tap", "tunnel", false},
      {"tapA", "", false},
      {"my-vpn", "tunnel", false},
      {"tunnel0", "", false},
      {"wt0", "netbird", false},
      {"tailscale0", "tsip", false},
      {"ham0", "hamachi", true},
      {"nebula1", "nebula", false},
      {"easytier", "easytier", true},
      {"n2n0", "n2n", true},
      {"feth2041", "", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(adapterKey(r.name), r.key) << r.name;
    EXPECT_EQ(multicastAdapter(r.name), r.multicast) << r.name;
  }
}

TEST(adapters, connectedAdapter) {
  const std::vector<localPath> paths = {
      path("10.147.17.5", "tun0", 16), path("10.9.0.1", "ztrf26s5jd", 24), path("10.9.0.1", "tun1", 24),
      path("192.168.1.2", "eth0", 24), path("192.168.1.2", "br0", 24),
  };
  struct row {
    const char* local;
    const char* remote;
    const char* cls;
  };
  const row rows[] = {
      {"192.168.1.2", "192.168.1.9", "lan"},  // eth0 carries it, though br0 has the same address
      {"10.147.17.5", "10.147.17.9", "tunnel"},
      {"10.147.17.5", "8.8.8.8", "tunnel"},
      {"192.168.1.2", "8.8.8.8", ""},    // ordinary adapters, remote outside the LAN
      {"10.9.0.1", "10.9.0.7", ""},      // ambiguous: ZeroTier and a tunnel carry the address
      {"172.16.0.1", "172.16.0.2", ""},  // not an own address
  };
  for (const auto& r : rows)
    EXPECT_EQ(connectedAdapter(paths, r.local, r.remote), r.cls) << r.local << " " << r.remote;
}

TEST(adapters, hostIPv4) {
  struct row {
    const char* text;
    const char* ip;
  };
  const row rows[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"  192.168.1.20 \t", "192.168.1.20"},
      {"192.168.1.20/24", "192.168.1.20"},
      {"192.168.1.20/0", "192.168.1.20"},
      {"192.168.1.20/32", "192.168.1.20"},
      {"192.168.1.20/9", "192.168.1.20"},
      {"192.168.1.20/33", ""},
      {"192.168.1.20/05", ""},
      {"192.168.1.20/", ""},
      {"192.168.1.20/24/3", ""},
      {"192.168.1.20 /24", ""},
      {"192.168.1.020", ""},
      {"fe80::1", ""},
      {"127.0.0.1", ""},
      {"", ""},
      {"\u3000192.168.1.20\u3000", "192.168.1.20"},
  };
  for (const auto& r : rows) EXPECT_EQ(hostIPv4(r.text), r.ip) << r.text;
}

TEST(adapters, broadcastAddress) {
  struct row {
    ipv4 ip;
    std::optional<ipv4> mask;
    std::optional<ipv4> broadcast;
  };
  const row rows[] = {
      {{192, 168, 1, 20}, ipv4{255, 255, 255, 0}, ipv4{192, 168, 1, 255}},
      {{10, 1, 2, 3}, ipv4{255, 0, 0, 0}, ipv4{10, 255, 255, 255}},
      {{10, 1, 2, 5}, ipv4{255, 255, 255, 252}, ipv4{10, 1, 2, 7}},   // /30
      {{10, 1, 2, 5}, ipv4{255, 255, 255, 254}, std::nullopt},        // /31
      {{10, 1, 2, 5}, ipv4{255, 255, 255, 255}, std::nullopt},        // /32
      {{10, 1, 2, 5}, ipv4{128, 0, 0, 0}, ipv4{127, 255, 255, 255}},  // /1
      {{10, 1, 2, 5}, ipv4{0, 0, 0, 0}, std::nullopt},
      {{10, 1, 2, 5}, std::nullopt, std::nullopt},
      {{127, 0, 0, 1}, ipv4{255, 0, 0, 0}, std::nullopt},
      {{169, 254, 7, 7}, ipv4{255, 255, 0, 0}, ipv4{169, 254, 255, 255}},
  };
  for (const auto& r : rows) {
    // Up and multicast are set but have no influence: broadcastAddress reads only the address and
    // the mask.
    ifaceAddr a{"eth0", true, true, r.ip, r.mask};
    EXPECT_EQ(broadcastAddress(a), r.broadcast) << formatIPv4(r.ip);
  }
}

TEST(adapters, localPathsPutVirtualAdaptersFirst) {
  const std::vector<ifaceAddr> ifaces = {
      {"lo", true, false, {127, 0, 0, 1}, ipv4{255, 0, 0, 0}},
      {"eth0", true, true, {192, 168, 1, 2}, ipv4{255, 255, 255, 0}},
      {"tun0", true, false, {10, 8, 0, 2}, ipv4{255, 255, 255, 0}},
      {"wlan0", false, true, {10, 1, 1, 1}, ipv4{255, 255, 0, 0}},  // down
      {"eth1", true, true, {172, 16, 0, 2}, ipv4{255, 0, 255, 0}},  // mask not contiguous
      {"ztrf26s5jd", true, true, {10, 147, 17, 5}, ipv4{255, 255, 0, 0}},
      {"eth2", true, true, {10, 9, 9, 9}, ipv4{255, 255, 255, 255}},
  };
  auto paths = localPaths(ifaces);
  std::vector<std::string> got;
  // Empty parts still leave their separators: eth0 has two spaces where its key is missing, and
  // eth1 three because its subnet is empty too.
  for (const auto& p : paths)
    got.push_back(p.adapter + " " + p.key + " " + p.subnet() + " " + std::to_string(p.prefix));
  // tun0 and ztrf26s5jd move to the front but keep their order, as do the three eth adapters
  // behind them.
  EXPECT_EQ(got,
            (std::vector<std::string>{"tun0 tunnel 10.8.0.0/24 24", "ztrf26s5jd zerotier 10.147.0.0/16 16",
                                      "eth0  192.168.1.0/24 24", "eth1   0", "eth2  10.9.9.9/32 32"}));
  EXPECT_EQ(localIPs(ifaces), (std::vector<std::string>{"192.168.1.2", "10.8.0.2", "10.1.1.1", "172.16.0.2",
                                                        "10.147.17.5", "10.9.9.9"}));
}

TEST(adapters, systemInterfacesIncludeLoopback) {
  auto ifaces = systemInterfaces();
  // Must be ASSERT, since the loop below dereferences the result.
  ASSERT_TRUE(ifaces) << ifaces.err().text;
  bool loopback = false;
  for (const auto& a : *ifaces) loopback = loopback || (a.ip == ipv4{127, 0, 0, 1} && a.up && a.mask);
  EXPECT_TRUE(loopback);
  // Passes without a check on a host that has only loopback, because localIPs leaves that address
  // out.
  for (const auto& ip : localIPs()) EXPECT_TRUE(validIP(ip)) << ip;
}

}  // namespace
}  // namespace ferrow
