#include "direct/net/holder.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace ferrow {
namespace {

std::string ownComm() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A socket of this process on a port the system picks: listening for TCP, bound for UDP.
struct heldPort {
  int fd = -1;
  uint16_t port = 0;
  explicit heldPort(bool udp) {
    fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (!udp && ::listen(fd, 1) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~heldPort() { ::close(fd); }
};

TEST(portHolder, NamesTheProgramHoldingThePort) {
  for (bool udp : {false, true}) {
    heldPort held(udp);
    ASSERT_NE(held.port, 0) << udp;
    EXPECT_EQ(portHolder(held.port, udp), ownComm()) << udp;
    // The other kind of socket on the same number is someone else's business.
    EXPECT_EQ(portHolder(held.port, !udp), "") << udp;
  }
}

TEST(portHolder, NothingWhenProcDoesNotTell) {
  heldPort held(false);
  ASSERT_NE(held.port, 0);
  EXPECT_EQ(portHolder(held.port, false, "/nonexistent"), "");
}

}  // namespace
}  // namespace ferrow
