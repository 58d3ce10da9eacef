/*
 * Checks the parser on datagrams built by hand, the sleep detection on scripted clock readings,
 * and the whole watch on real kernel events in a private network. The builders nest: link and
 * address assemble a fixed part and attributes, and message puts the header in front. Their
 * results are padded, so joining two strings gives a valid datagram with two messages. The table
 * test compares both the reported change and the book left behind.
 */
#include "direct/net/netwatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>

#include "base/netns_testing.h"
#include "base/testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Messages as the kernel writes them: header, fixed part, attributes, each padded to 4 bytes.
template <class T>
std::string bytesOf(const T& v) {
  // Copies the object's memory as it stands, in host byte order, which is what netlink headers
  // use. T must be a plain struct without pointers.
  return {reinterpret_cast<const char*>(&v), sizeof v};
}

std::string padded(std::string s) {
  // Only the bytes grow, not the length field inside them: an attribute holding "eth0" and its
  // zero has rta_len 9 and takes up 12 bytes.
  s.resize(NLMSG_ALIGN(s.size()), '\0');
  return s;
}

std::string message(uint16_t type, const std::string& body) {
  nlmsghdr h{};
  // The length covers header and body but not the padding added after them. The parser rounds it
  // up itself to find the next message.
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
  h.nlmsg_type = type;
  return padded(bytesOf(h) + std::string(NLMSG_HDRLEN - sizeof h, '\0') + body);
}

std::string attribute(uint16_t type, const std::string& value) {
  rtattr a{};
  a.rta_len = static_cast<uint16_t>(RTA_LENGTH(value.size()));
  a.rta_type = type;
  return padded(bytesOf(a) + value);
}

std::string ip4(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return bytesOf(a);
}

std::string link(uint16_t type, int index, unsigned flags) {
  ifinfomsg i{};
  i.ifi_family = AF_UNSPEC;
  i.ifi_index = index;
  i.ifi_flags = flags;
  // The explicit length of 5 keeps the terminating zero, which a string built from the literal
  // alone would drop.
  return message(type, padded(bytesOf(i)) + attribute(IFLA_IFNAME, std::string("eth0\0", 5)));
}

std::string address(uint16_t type, int index, const char* local, const char* other = nullptr,
                    uint8_t family = AF_INET) {
  ifaddrmsg a{};
  a.ifa_family = family;
  a.ifa_prefixlen = 24;
  a.ifa_index = static_cast<uint32_t>(index);
  std::string body = padded(bytesOf(a));
  // Returns before local is converted, so the IPv6 case can pass an empty string for it.
  if (family == AF_INET6) return message(type, body + attribute(IFA_ADDRESS, std::string(16, '\x01')));
  // IFA_ADDRESS is written before IFA_LOCAL, so the parser meets the other end first and must
  // still choose the local one. Without another end both hold the same address.
  body += attribute(IFA_ADDRESS, ip4(other ? other : local));
  body += attribute(IFA_LOCAL, ip4(local));
  body += attribute(IFA_LABEL, std::string("eth0\0", 5));
  return message(type, body);
}

TEST(netWatch, EventsAsTheyAffectSessionsAndBeacons) {
  const unsigned up = IFF_UP | IFF_RUNNING;
  struct eventCase {
    const char* name;
    std::string datagram;
    netChange want;
    addressBook after;
  };
  // Interface 2 has two addresses and interface 3 has one. Indexes 4 and 9 are left out on purpose
  // of the cases that need an interface without an entry.
  const addressBook before{{2, {"192.168.1.5", "192.168.1.6"}}, {3, {"100.64.0.7"}}};
  // An IPv4 address message is 52 bytes long: 16 of header, 8 of fixed part, two attributes of 8
  // and a label of 12. Cut to 30 or 40 bytes it keeps its whole header, whose length then exceeds
  // what is left, and so the parser stops there.
  const std::vector<eventCase> cases{
      {"an address added",
       address(RTM_NEWADDR, 2, "192.168.1.9"),
       {{}, true},
       {{2, {"192.168.1.5", "192.168.1.6", "192.168.1.9"}}, {3, {"100.64.0.7"}}}},
      {"an address removed",
       address(RTM_DELADDR, 2, "192.168.1.5"),
       {{"192.168.1.5"}, false},
       {{2, {"192.168.1.6"}}, {3, {"100.64.0.7"}}}},
      {"an adapter taken down keeps its addresses, which are no use now",
       link(RTM_NEWLINK, 2, IFF_UP),
       {{"192.168.1.5", "192.168.1.6"}, false},
       before},
      {"an adapter that lost its carrier", link(RTM_NEWLINK, 3, 0), {{"100.64.0.7"}, false}, before},
      {"an adapter up", link(RTM_NEWLINK, 2, up), {{}, true}, before},
      {"an adapter removed",
       link(RTM_DELLINK, 3, 0),
       {{"100.64.0.7"}, false},
       {{2, {"192.168.1.5", "192.168.1.6"}}}},
      {"an adapter never seen with an address", link(RTM_NEWLINK, 9, 0), {}, before},
      {"IPv6 is not used by sessions", address(RTM_DELADDR, 2, "", nullptr, AF_INET6), {}, before},
      {"point to point: the local end, not the other",
       address(RTM_NEWADDR, 4, "10.8.0.2", "10.8.0.1"),
       {{}, true},
       {{2, {"192.168.1.5", "192.168.1.6"}}, {3, {"100.64.0.7"}}, {4, {"10.8.0.2"}}}},
      {"several in one datagram",
       address(RTM_DELADDR, 3, "100.64.0.7") + address(RTM_NEWADDR, 3, "100.64.0.8"),
       {{"100.64.0.7"}, true},
       {{2, {"192.168.1.5", "192.168.1.6"}}, {3, {"100.64.0.8"}}}},
      {"a message cut short ends the datagram; what came before counts",
       address(RTM_DELADDR, 2, "192.168.1.6") + address(RTM_DELADDR, 2, "192.168.1.5").substr(0, 30),
       {{"192.168.1.6"}, false},
       {{2, {"192.168.1.5"}}, {3, {"100.64.0.7"}}}},
      {"a length beyond the datagram", address(RTM_DELADDR, 2, "192.168.1.6").substr(0, 40), {}, before},
      {"an attribute longer than its message",
       [] {
         std::string m = address(RTM_DELADDR, 2, "192.168.1.6");
         // The offset is 24. On a little-endian machine this is the low byte of the length, which
         // goes from 8 to 127 while only 28 bytes of the message remain. The walk ends before any
         // address is read, so nothing is reported.
         m[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg))] = '\x7f';  // the first attribute's length
         return m;
       }(),
       {},
       before},
      {"other kinds are skipped",
       message(RTM_NEWROUTE, std::string(12, '\0')) + link(RTM_NEWLINK, 2, up),
       {{}, true},
       before},
  };
  for (const auto& k : cases) {
    // parseNetlink changes the book it is given, so each case starts from its own copy.
    addressBook book = before;
    EXPECT_EQ(parseNetlink(k.datagram, book), k.want) << k.name;
    EXPECT_EQ(book, k.after) << k.name;
  }
}

TEST(wakeWatch, SleepIsTheBootClockRunningAhead) {
  struct reading {
    std::chrono::seconds boot, mono;
    bool woke;
  };
  // Together they run; only the boot clock runs on while the computer sleeps.
  const std::vector<reading> readings{
      {100s, 40s, false},  // the first reading only takes the difference
      {105s, 45s, false}, {106s, 45s, false}, {109s, 46s, true},
      {120s, 58s, false}, {300s, 60s, true},  {301s, 61s, false},
  };
  // The gaps between the clocks are 60, 60, 61, 63, 62, 240 and 240 seconds. Growth by 1 s stays
  // below the threshold, growth by exactly 2 s counts as a wake, and a shrinking gap does not.
  wakeWatch w;
  std::size_t i = 0;
  // The lambda holds i by reference, so each pass of the loop below serves the next reading.
  w.clocks = [&] { return std::pair<clock::duration, clock::duration>{readings[i].boot, readings[i].mono}; };
  for (; i < readings.size(); ++i) EXPECT_EQ(w.woke(), readings[i].woke) << i;
  // The system's own clocks: no sleep between two readings.
  wakeWatch real;
  real.woke();
  EXPECT_FALSE(real.woke());
}

// The kernel's own events, in a network of the test's own.
TEST(netWatch, RealEventsOfTheLoopback) {
  // Needs a network namespace of its own, since the test changes addresses and takes the loopback
  // down. Where that cannot be set up, the test is skipped with the reason.
  if (std::string why = privateNetwork({"10.77.0.1"}); !why.empty()) GTEST_SKIP() << why;
  auto w = netWatch::open();
  ASSERT_TRUE(w);
  // Everything that has happened so far, read and dropped.
  while (w->next(100ms) != netChange{}) {
  }
  auto collect = [&](const std::string& command) {
    EXPECT_EQ(::system(command.c_str()), 0) << command;
    netChange all;
    // Events may arrive a little after the command returns, so this polls in steps of 200 ms and
    // stops at the first change, or after about 5 s with an empty result.
    for (auto end = clock::now() + 5s; clock::now() < end;) {
      netChange more = w->next(200ms);
      all.gone.insert(all.gone.end(), more.gone.begin(), more.gone.end());
      all.fresh = all.fresh || more.fresh;
      if (!more.gone.empty() || more.fresh) break;
    }
    return all;
  };
  EXPECT_TRUE(collect("ip addr add 10.77.0.2/32 dev lo").fresh);
  EXPECT_EQ(collect("ip addr del 10.77.0.2/32 dev lo").gone, std::vector<std::string>{"10.77.0.2"});
  // Known from the start, not from an event: down takes every address of the adapter with it.
  auto down = collect("ip link set lo down").gone;
  EXPECT_NE(std::find(down.begin(), down.end(), "10.77.0.1"), down.end());
  EXPECT_NE(std::find(down.begin(), down.end(), "127.0.0.1"), down.end());
}

}  // namespace
}  // namespace ferrow
