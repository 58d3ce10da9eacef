// One direction of a relay over real sockets of the kinds the bridge and the stand-in carry
// between: loopback TCP, and the node daemon's unix socket on the dialling side.
#include "network/io/carry.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "network/io/socket_testing.h"

namespace ferrow::embedded {
namespace {

using namespace std::chrono_literals;

enum class kind { tcp, unixSocket };

// One stream between an outside end (the app, the peer) and the carrier's end.
struct link {
  connection outside, inside;
};

link make(kind k) {
  if (k == kind::unixSocket) {
    auto [a, b] = unixPair();
    return {std::move(a), std::move(b)};
  }
  auto p = connected();
  return {std::move(p.client), std::move(p.server)};
}

struct route {
  const char* what;
  kind from, to;
  carryMode mode;
};

const route routes[] = {
    {"tcp to tcp, spliced", kind::tcp, kind::tcp, carryMode::splice},
    {"unix to tcp, spliced", kind::unixSocket, kind::tcp, carryMode::splice},
    {"tcp to unix, spliced", kind::tcp, kind::unixSocket, carryMode::splice},
    {"tcp to tcp, copied", kind::tcp, kind::tcp, carryMode::copy},
    {"unix to tcp, copied", kind::unixSocket, kind::tcp, carryMode::copy},
};

// Everything until the end, in small reads; nullopt when no end came.
std::optional<std::string> readToEnd(connection& c) {
  context limit = context().within(30s);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return got;
    } else if (errno != EAGAIN || waitFor(c.fd.get(), POLLIN, limit) != waited::ready) {
      return std::nullopt;
    }
  }
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + (i >> 12));
  return s;
}

bool brokenPipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(Carry, EveryByteInOrderThenTheEndAsAHalfClose) {
  for (const auto& r : routes) {
    link src = make(r.from), dst = make(r.to);
    // Bytes that came with a header read before the hand-over go first.
    src.inside.pending = "head:";
    const std::string body = pattern(6 << 20);
    std::jthread writer([&] {
      context ctx;
      EXPECT_TRUE(writeAll(src.outside.fd.get(), body, ctx)) << r.what;
      ::shutdown(src.outside.fd.get(), SHUT_WR);
    });
    carried result = carried::failed;
    context stop;
    std::jthread carrier([&] { result = carryOneWay(src.inside, dst.inside, stop, r.mode); });
    auto got = readToEnd(dst.outside);
    writer.join();
    carrier.join();
    EXPECT_EQ(result, carried::eof) << r.what;
    ASSERT_TRUE(got) << r.what;
    EXPECT_EQ(got->size(), body.size() + 5) << r.what;
    EXPECT_TRUE(*got == "head:" + body) << r.what;
    EXPECT_TRUE(src.inside.pending.empty()) << r.what;
    // Only the carried direction ended: the destination still talks back.
    context ctx;
    ASSERT_TRUE(writeAll(dst.outside.fd.get(), "back", ctx)) << r.what;
    std::string back;
    EXPECT_TRUE(readExactly(dst.inside, 4, back, ctx, clock::now() + 10s)) << r.what;
    EXPECT_EQ(back, "back") << r.what;
  }
}

TEST(Carry, ADestinationThatWentAwayFailsWithoutASignal) {
  for (const auto& r : routes) {
    link src = make(r.from), dst = make(r.to);
    dst.outside.fd.reset();
    // The writer goes on until the carrier has given up and its end is closed.
    std::jthread writer([&] {
      context ctx = context().within(30s);
      std::string chunk(64 * 1024, 'w');
      while (writeAll(src.outside.fd.get(), chunk, ctx)) {
      }
    });
    context stop = context().within(30s);
    carried result = carryOneWay(src.inside, dst.inside, stop, r.mode);
    EXPECT_FALSE(stop.cancelled()) << r.what;  // it failed, it did not run out of time
    src.inside.fd.reset();
    writer.join();
    EXPECT_EQ(result, carried::failed) << r.what;
    EXPECT_FALSE(brokenPipePending()) << r.what;
  }
}

TEST(Carry, CancellingTheScopeEndsAWaitingCarrierWithoutAnEnd) {
  for (const auto& r : routes) {
    link src = make(r.from), dst = make(r.to);
    context stop;
    carried result = carried::eof;
    std::jthread carrier([&] { result = carryOneWay(src.inside, dst.inside, stop, r.mode); });
    context ctx;
    ASSERT_TRUE(writeAll(src.outside.fd.get(), "x", ctx)) << r.what;
    std::string x;
    ASSERT_TRUE(readExactly(dst.outside, 1, x, ctx, clock::now() + 10s)) << r.what;
    stop.cancel();
    carrier.join();
    EXPECT_EQ(result, carried::failed) << r.what;
    // A cancelled carrier passes on no end of input.
    char buf;
    EXPECT_EQ(::recv(dst.outside.fd.get(), &buf, 1, MSG_DONTWAIT), -1) << r.what;
  }
}

}  // namespace
}  // namespace ferrow::embedded
