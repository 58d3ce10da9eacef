/*
 * Exercises the PROXY line parser with a table of texts, then the header reader and the kernel
 * lookup over real sockets. The socket tests take a connected client, server and listener from
 * connected(), so the lookup test can expect this process's own user as the owner.
 */
#include "network/node/inbound.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "network/io/socket_testing.h"

namespace ferrow::embedded {
namespace {

// Port 0 is accepted as a source. "054321" already fails on its six characters, while "65536" has
// five and fails on its value.
TEST(Inbound, ProxyLines) {
  struct {
    std::string line;
    std::optional<std::string> source;
  } cases[] = {
      {"PROXY TCP4 100.64.0.2 100.64.0.1 54321 39482\r\n", "100.64.0.2:54321"},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 0 39482\r\n", "100.64.0.2:0"},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 54321 39482\n", std::nullopt},
      {"PROXY TCP6 fd7a::2 fd7a::1 54321 39482\r\n", std::nullopt},
      {"PROXY UNKNOWN\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 054321 39482\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 65536 39482\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.2  100.64.0.1 1 2\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.256 100.64.0.1 1 2\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 1 2 3\r\n", std::nullopt},
      {"proxy TCP4 100.64.0.2 100.64.0.1 1 2\r\n", std::nullopt},
      {"PROXY TCP4 100.64.0.2 100.64.0.1 1 2\r\n" + std::string(100, ' '), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProxyLine(c.line), c.source) << c.line;
}

TEST(Inbound, HeaderIsTakenAndNothingAfterIt) {
  auto p = connected();
  context ctx;
  // Header and payload go out in one write, so a reader that took more than the line would swallow
  // part of "rest".
  ASSERT_TRUE(writeAll(p.client.fd.get(), "PROXY TCP4 100.64.0.2 100.64.0.1 5 39482\r\nrest", ctx));
  ASSERT_TRUE(takeProxyHeader(p.server, ctx).ok());
  EXPECT_EQ(p.server.remote, "100.64.0.2:5");
  std::string rest;
  ASSERT_TRUE(readExactly(p.server, 4, rest, ctx));
  EXPECT_EQ(rest, "rest");
}

TEST(Inbound, OwnerOfALoopbackConnection) {
  auto p = connected();
  // The server's remote address carries the client's port, which makes the client the socket
  // looked up.
  uint16_t from = portOf(p.server.remote), to = localPort(p.listener.get());
  ASSERT_NE(from, 0);
  EXPECT_EQ(loopbackOwner(from, to), ::getuid());
  // The accepted end and unknown ports are not the connecting socket.
  EXPECT_EQ(loopbackOwner(static_cast<uint16_t>(from + 1 == to ? from + 2 : from + 1), to), std::nullopt);
}

}  // namespace
}  // namespace ferrow::embedded
