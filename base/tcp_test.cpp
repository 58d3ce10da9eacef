#include "base/tcp.h"
#include "base/timed.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "base/crypto.h"

#include "base/abort_testing.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Generous: these bound a hang, they do not measure speed.
constexpr auto hangBound = 5s;

// One thread can dial and then accept, because the kernel completes the handshake into the listen
// queue before accept() runs. The listener goes away on return, which leaves the accepted
// connection alive.
std::pair<connPtr, connPtr> loopbackPair() {
  tcpListener l("127.0.0.1", 0);
  connPtr a = dialTcp("127.0.0.1", l.port(), 2s);
  connPtr b = l.accept(clock::now() + 2s);
  return {a, b};
}

class connPairTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { std::tie(a, b) = std::string(GetParam()) == "tcp" ? loopbackPair() : socketPair(); }
  connPtr a, b;
};

// Bytes sent before the close must still arrive. Only then does the end of the stream show, as
// connection_reset and not as a read of 0 bytes.
TEST_P(connPairTest, EndOfStreamAfterPeerCloses) {
  a->writeAll("xy", 2);
  a.reset();  // the last reference: the descriptor closes
  char buf[8];
  b->readFull(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_EQ(codeOf([&] { b->readSome(buf, sizeof buf); }), std::errc::connection_reset);
}

TEST_P(connPairTest, ReadDeadline) {
  // Taken before the deadline is derived from it, so the elapsed time below cannot come out
  // shorter than 150 ms if the read waited properly.
  auto start = clock::now();
  b->setReadDeadline(start + 150ms);
  char c;
  EXPECT_EQ(codeOf([&] { b->readSome(&c, 1); }), std::errc::timed_out);
  EXPECT_GE(clock::now() - start, 150ms);
  // A passed deadline fails even when data is waiting; a new one lets it through.
  a->writeAll("z", 1);
  EXPECT_EQ(codeOf([&] { b->readSome(&c, 1); }), std::errc::timed_out);
  b->setReadDeadline(clock::time_point::max());
  // The read that timed out must not have consumed the byte, so it is still there to be read.
  EXPECT_EQ(b->readSome(&c, 1), 1u);
  EXPECT_EQ(c, 'z');
}

TEST_P(connPairTest, WriteDeadlineWhenPeerDoesNotRead) {
  // 64 MiB is far more than the socket buffers hold while nobody reads, so writeAll must block
  // partway through.
  std::string big(64 << 20, 'w');
  a->setWriteDeadline(clock::now() + 200ms);
  EXPECT_EQ(codeOf([&] { a->writeAll(big.data(), big.size()); }), std::errc::timed_out);
}

// The reader starts with no deadline, so it ends only if setting one wakes a wait already in
// progress. Should the reader start late, it finds the deadline passed and gives the same result.
TEST_P(connPairTest, DeadlineSetWhileBlockedTakesEffect) {
  auto reader = std::async(std::launch::async, [&] {
    char c;
    return codeOf([&] { b->readSome(&c, 1); });
  });
  std::this_thread::sleep_for(50ms);
  b->setReadDeadline(clock::now());
  ASSERT_EQ(reader.wait_for(hangBound), std::future_status::ready);
  EXPECT_EQ(reader.get(), std::errc::timed_out);
}

// One reader and one writer block on the same connection, and a single close() has to release
// both. They report operation_canceled, which tells a local close from a peer that left
// (connection_reset).
TEST_P(connPairTest, CloseUnblocksReaderAndWriter) {
  std::string big(64 << 20, 'w');
  auto reader = std::async(std::launch::async, [&] {
    char c;
    return codeOf([&] { a->readSome(&c, 1); });
  });
  auto writer =
      std::async(std::launch::async, [&] { return codeOf([&] { a->writeAll(big.data(), big.size()); }); });
  std::this_thread::sleep_for(100ms);  // both are blocked by now, or will find the connection closed
  a->close();
  ASSERT_EQ(reader.wait_for(hangBound), std::future_status::ready);
  ASSERT_EQ(writer.wait_for(hangBound), std::future_status::ready);
  EXPECT_EQ(reader.get(), std::errc::operation_canceled);
  EXPECT_EQ(writer.get(), std::errc::operation_canceled);
  a->close();  // twice is harmless
  // The shutdown reaches the peer although a's descriptor is still open: it sees the end of
  // the stream once it has read what arrived.
  b->setReadDeadline(clock::now() + hangBound);
  std::vector<char> sink(1 << 20);
  // Drains what the writer got out before the close. The deadline turns a missing end of stream
  // into timed_out, which fails the comparison instead of hanging.
  EXPECT_EQ(codeOf([&] {
              for (;;) b->readSome(sink.data(), sink.size());
            }),
            std::errc::connection_reset);
}

TEST_P(connPairTest, BigTransferIntact) {
  std::string data(24 << 20, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (auto& ch : data) ch = static_cast<char>(rng());
  // The writer needs its own thread: 24 MiB does not fit in the socket buffers, so writing and
  // reading in turn on one thread would block.
  auto writer = std::async(std::launch::async, [&] {
    std::size_t off = 0, step = 1;
    while (off < data.size()) {
      std::size_t n = std::min(step, data.size() - off);
      a->writeAll(data.data() + off, n);
      off += n;
      // The steps run 1, 10, 37, 118, 361 and so on up to 797158; the next would be 2391481, above
      // 1 MiB, so the cycle restarts at 1.
      step = step * 3 + 7 > (1 << 20) ? 1 : step * 3 + 7;  // odd sizes, small and large
    }
  });
  sha256Stream h;
  std::vector<char> buf(200000);
  std::size_t got = 0;
  while (got < data.size()) {
    std::size_t n = b->readSome(buf.data(), std::min(buf.size(), data.size() - got));
    h.update(buf.data(), n);
    got += n;
  }
  // Rethrows an exception from the writer.
  writer.get();
  EXPECT_EQ(h.finish(), sha256(data));
}

// Runs each TEST_P twice; SetUp takes "tcp" as the loopback pair and anything else as the Unix
// pair.
INSTANTIATE_TEST_SUITE_P(Conns, connPairTest, ::testing::Values("tcp", "unix"));

TEST(Tcp, AddressesNoDelayAndUnackedLimit) {
  tcpListener l("127.0.0.1", 0);
  ASSERT_NE(l.port(), 0);
  EXPECT_EQ(l.addr(), "127.0.0.1:" + std::to_string(l.port()));
  connPtr a = dialTcp("127.0.0.1", l.port(), 2s);
  connPtr b = l.accept();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->remoteAddr(), l.addr());
  EXPECT_EQ(b->localAddr(), l.addr());
  EXPECT_EQ(a->localAddr(), b->remoteAddr());
  EXPECT_EQ(a->localAddr().rfind("127.0.0.1:", 0), 0u);
  for (const connPtr& c : {a, b}) {
    int on = 0;
    socklen_t len = sizeof on;
    int fd = static_cast<tcpConn&>(*c).io()->fd();
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    // Dialled and accepted ends alike: either end of a cut link must notice it by itself.
    unsigned limit = 0;
    len = sizeof limit;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, &len), 0);
    EXPECT_EQ(limit, unackedLimit.count());
  }
  auto [u, v] = socketPair();
  EXPECT_EQ(u->remoteAddr(), "");
}

TEST(Tcp, RoundTripOfTcpOnlyAndThroughWrappers) {
  tcpListener l("127.0.0.1", 0);
  connPtr a = dialTcp("127.0.0.1", l.port(), 2s);
  connPtr b = l.accept();
  ASSERT_TRUE(b);
  // An exchange gives the kernel its samples.
  a->writeAll("x", 1);
  char got;
  b->readFull(&got, 1);
  b->writeAll("y", 1);
  a->readFull(&got, 1);
  auto rtt = a->roundTrip();
  ASSERT_TRUE(rtt);
  EXPECT_GT(rtt->count(), 0);
  EXPECT_LT(*rtt, 1s) << "loopback";
  EXPECT_EQ(timed(a).roundTrip(), a->roundTrip());
  auto [u, v] = socketPair();
  EXPECT_FALSE(u->roundTrip()) << "a Unix socket has no TCP round trip";
}

// Listening on an IPv6 address throws on a machine without IPv6, and the test is then skipped, not
// failed.
TEST(Tcp, Ipv6) {
  std::unique_ptr<tcpListener> loop6, any;
  try {
    loop6 = std::make_unique<tcpListener>("::1", 0);
    any = std::make_unique<tcpListener>("::", 0);
  } catch (const abortError&) {
    GTEST_SKIP() << "no IPv6";
  }
  connPtr a = dialTcp("[::1]", loop6->port(), 2s);
  connPtr b = loop6->accept();
  EXPECT_EQ(a->remoteAddr(), "[::1]:" + std::to_string(loop6->port()));
  a->writeAll("6", 1);
  EXPECT_EQ(b->readU8(), '6');

  // An IPv4 peer of a dual-stack listener shows as the IPv4 address it is.
  a = dialTcp("127.0.0.1", any->port(), 2s);
  b = any->accept();
  EXPECT_EQ(b->remoteAddr(), a->localAddr());
  EXPECT_EQ(b->localAddr(), "127.0.0.1:" + std::to_string(any->port()));
}

TEST(Tcp, ListenerCloseUnblocksAccept) {
  tcpListener l("127.0.0.1", 0);
  auto acceptor = std::async(std::launch::async, [&] { return l.accept(); });
  std::this_thread::sleep_for(100ms);
  l.close();
  ASSERT_EQ(acceptor.wait_for(hangBound), std::future_status::ready);
  EXPECT_EQ(acceptor.get(), nullptr);
  // Closing is lasting: a later accept() returns at once as well.
  EXPECT_EQ(l.accept(), nullptr);
}

TEST(Tcp, AcceptDeadline) {
  tcpListener l("127.0.0.1", 0);
  EXPECT_EQ(codeOf([&] { l.accept(clock::now() + 100ms); }), std::errc::timed_out);
}

TEST(Tcp, DialErrors) {
  // The listener lives just long enough to learn a free port; once it is gone nothing listens
  // there and the dial is refused.
  uint16_t port;
  {
    tcpListener l("127.0.0.1", 0);
    port = l.port();
  }
  EXPECT_EQ(codeOf([&] { dialTcp("127.0.0.1", port, 2s); }), std::errc::connection_refused);
  EXPECT_THROW(tcpListener("not-an-ip", 0), abortError);

  // A listener whose accept queue is full drops new handshakes, so the dial runs into its time-out.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  // The bind left the port at 0, so the number the kernel picked has to be read back.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  // Keeps the dialled ends open while the queue fills. Even a backlog of 0 lets some connections
  // in, so the loop dials up to 8 times, at most about 2.4 s at 300 ms each.
  std::vector<connPtr> held;
  std::errc last{};
  for (int i = 0; i < 8 && last != std::errc::timed_out; ++i) {
    try {
      held.push_back(dialTcp("127.0.0.1", ntohs(sa.sin_port), 300ms));
    } catch (const abortError& e) {
      last = static_cast<std::errc>(e.code().value());
    }
  }
  EXPECT_EQ(last, std::errc::timed_out);
  ::close(fd);
}

}  // namespace
}  // namespace ferrow
