/*
 * Feeds captured text of the kernel's tables and of `ip route get` to the parsers and compares
 * what they extract. The table tests loop over input and expected result, with empty or malformed
 * text beside the good samples. Only the socket holder test reads the live /proc, so it depends on
 * the process it runs in.
 */
#include "direct/check/facts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace ferrow {
namespace {

// Captured in a network namespace with a listener and a bound UDP socket on 39482, and a
// connection from another port to the listener.
constexpr const char* procTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode        "
    "                                             \n"
    "   0: 00000000:9A3A 00000000:0000 0A 00000000:00000001 00:00000000 00000000     0        0 7954436 2 "
    "00000000c82baae2 100 0 0 10 0                   \n"
    "   1: 02004D0A:A80A 02004D0A:9A3A 01 00000000:00000000 00:00000000 00000000     0        0 7954438 2 "
    "0000000097b7e568 20 0 0 10 -1                   \n"
    "   2: 02004D0A:9A3A 02004D0A:A80A 01 00000000:00000000 00:00000000 00000000     0        0 0 1 "
    "00000000797799bd 20 0 0 10 -1                         \n";
// State 07 is how a bound, unconnected UDP socket shows, so the listening state 0A that picks the
// TCP row cannot be asked for here.
constexpr const char* procUdp =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
    "pointer drops            \n"
    "11018: 00000000:9A3A 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 7954437 2 "
    "0000000052f2cbb9 0       \n";

// Ports stand in the tables as hex: 9A3A is 39482 and A80A is 43018. Row 0 of procTcp has state 0A
// (listening); rows 1 and 2 have 01 (established) and must be left out.
TEST(facts, socketsOnThePortAreFoundInProc) {
  struct socketCase {
    const char* table;
    uint16_t port;
    bool tcp;
    std::vector<unsigned long> inodes;
  } cases[] = {
      // Only the listener counts: the accepted connection shares the port but listens not.
      {procTcp, 39482, true, {7954436}},
      {procTcp, 43018, true, {}},  // the client end is no listener
      {procUdp, 39482, false, {7954437}},
      {procUdp, 39481, false, {}},
      {"", 39482, true, {}},
      {"garbage without fields\n 0: zz:zz", 39482, true, {}},
  };
  for (const socketCase& c : cases) EXPECT_EQ(portSockets(c.table, c.port, c.tcp), c.inodes) << c.table;
}

TEST(facts, theHolderOfASocketIsThisProcess) {
  // A real socket of this process, found through the real /proc.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // An assertion that stops the test, since fstat below needs a real descriptor.
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // The lookup runs before the close: once the descriptor is gone, no process holds the inode.
  auto holder = socketHolder({static_cast<unsigned long>(st.st_ino)});
  ::close(fd);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
  EXPECT_FALSE(holder->program.empty());
  // The comm file ends in a newline, which must not reach the program name.
  EXPECT_EQ(holder->program.find('\n'), std::string::npos);
  EXPECT_FALSE(socketHolder({}));
  EXPECT_FALSE(socketHolder({1}));  // no process has socket inode 1
}

// The words dev, via and src are found by their keyword, since "via" may be missing and "local"
// may come first.
TEST(facts, routeAnswersOfIpRouteGet) {
  struct routeCase {
    const char* text;
    std::optional<routeAnswer> route;
  } cases[] = {
      {"10.77.0.9 dev v0 src 10.77.0.2 uid 0 \n    cache \n", routeAnswer{"v0", "", "10.77.0.2"}},
      {"10.77.0.3 dev tun0 src 10.99.0.1 uid 0 \n    cache \n", routeAnswer{"tun0", "", "10.99.0.1"}},
      {"192.0.2.7 via 10.77.0.1 dev v0 src 10.77.0.2 uid 0 \n    cache \n",
       routeAnswer{"v0", "10.77.0.1", "10.77.0.2"}},
      {"local 10.77.0.2 dev lo src 10.77.0.2 uid 0 \n    cache <local> \n",
       routeAnswer{"lo", "", "10.77.0.2"}},
      {"RTNETLINK answers: Network is unreachable\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const routeCase& c : cases) {
    auto r = parseRouteGet(c.text);
    // Stops the test on a mismatch, so past the `continue` both optionals are known to hold a
    // route.
    ASSERT_EQ(r.has_value(), c.route.has_value()) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->dev, c.route->dev);
    EXPECT_EQ(r->via, c.route->via);
    EXPECT_EQ(r->src, c.route->src);
  }
}

// Flags 0x2 mark a completed ARP entry, and 0x0 one still without a hardware address.
TEST(facts, neighboursThatAnsweredAndTheDefaultGateway) {
  constexpr const char* arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.0.9        0x1         0x0         00:00:00:00:00:00     *        v0\n"
      "192.0.2.1        0x1         0x2         02:fc:00:00:00:05     *        eth0\n";
  EXPECT_TRUE(arpAnswered(arp, "192.0.2.1"));
  EXPECT_FALSE(arpAnswered(arp, "10.77.0.9"));  // asked, never answered
  EXPECT_FALSE(arpAnswered(arp, "10.77.0.3"));
  // The address must match whole: a trailing space makes it a different string.
  EXPECT_FALSE(arpAnswered(arp, "192.0.2.1 "));

  // Addresses are hex in little-endian byte order: 01004D0A reads backwards as 0A.4D.00.01, which
  // is 10.77.0.1. The default route is the row with destination and mask 00000000.
  constexpr const char* routes =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "v0\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "v0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "tun0\t03004D0A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
  EXPECT_EQ(defaultGateway(routes), "10.77.0.1");
  // Only a link route is listed here, so there is no gateway to report.
  EXPECT_EQ(defaultGateway("Iface\tDestination\tGateway \tFlags\n"
                           "v0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
            std::nullopt);
}

}  // namespace
}  // namespace ferrow
