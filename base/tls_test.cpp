#include "base/tls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/tcp.h"

#include "base/abort_testing.h"
#include "base/tls_testing.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// A maxClient of 0 leaves the client's version uncapped, because handshakeOver sets a cap only for
// a nonzero value.
struct versionCase {
  int maxClient;
  const char* protocol;  // nullptr: refused
};

// GoogleTest finds this by argument-dependent lookup to print the parameter; a null protocol needs
// its own text because streaming a null char pointer is undefined.
void PrintTo(const versionCase& c, std::ostream* os) {
  *os << (c.protocol ? c.protocol : "refused");
}

class tlsVersions : public testing::TestWithParam<versionCase> {};

TEST_P(tlsVersions, bothSidesSeeTheOtherLeafAndTalk) {
  testIdentity a, b;
  if (!GetParam().protocol) {
    // Either end's failure leaves handshakeBoth as an exception: the client's is rethrown once the
    // server's thread has finished, the server's comes out of its future.
    EXPECT_THROW(handshakeBoth(a, b, GetParam().maxClient), abortError);
    return;
  }
  tlsPair p = handshakeBoth(a, b, GetParam().maxClient);
  EXPECT_EQ(p.client->protocol(), GetParam().protocol);
  EXPECT_EQ(p.client->peerCertificateDer(), b.der);
  EXPECT_EQ(p.server->peerCertificateDer(), a.der);

  p.client->writeAll("hello", 5);
  char buf[5];
  p.server->readFull(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  p.server->writeAll("back", 4);
  p.client->readFull(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "back");
}

INSTANTIATE_TEST_SUITE_P(tls, tlsVersions,
                         testing::Values(versionCase{0, "TLSv1.3"}, versionCase{TLS1_2_VERSION, "TLSv1.2"},
                                         versionCase{TLS1_1_VERSION, nullptr}));

TEST(tls, serverRefusesClientWithoutCertificate) {
  testIdentity s;
  auto [dialled, accepted] = loopbackTcp();
  auto sctx = testContext(tlsRole::server, s);
  auto server = std::async(std::launch::async, [&, accepted = accepted] {
    accepted->setDeadline(clock::now() + 5s);
    return codeOf([&] { tlsConn::handshake(*sctx, accepted); });
  });

  // A plain blocking client that presents nothing.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> cctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(cctx.get()), SSL_free);
  int fd = dynamic_cast<tcpConn&>(*dialled).io()->fd();
  SSL_set_fd(ssl.get(), fd);
  SSL_set_connect_state(ssl.get());
  std::jthread client([&] {
    // Non-blocking socket: drive the handshake by polling until the server gives up on it.
    for (int i = 0; i < 500; ++i) {
      int r = SSL_do_handshake(ssl.get());
      int err = SSL_get_error(ssl.get(), r);
      if (r == 1) {
        char c;
        r = SSL_read(ssl.get(), &c, 1);
        err = SSL_get_error(ssl.get(), r);
      }
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return;
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_EQ(server.get(), std::errc::protocol_error);
  client.join();
}

TEST(tls, deadlinesExpire) {
  testIdentity s;
  // A client that never speaks: the server's handshake ends at its deadline.
  auto [dialled, accepted] = loopbackTcp();
  // dialled stays open in this scope, so the server meets silence and not an end of stream.
  accepted->setDeadline(clock::now() + 200ms);
  EXPECT_EQ(
      codeOf([&, accepted = accepted] { tlsConn::handshake(*testContext(tlsRole::server, s), accepted); }),
      std::errc::timed_out);

  // An established connection with nothing to read.
  testIdentity c;
  tlsPair p = handshakeBoth(c, s);
  p.server->setReadDeadline(clock::now() + 200ms);
  char b;
  EXPECT_EQ(codeOf([&] { p.server->readSome(&b, 1); }), std::errc::timed_out);
}

TEST(tls, closeFromAnotherThreadUnblocksAtOnce) {
  testIdentity a, b;
  tlsPair p = handshakeBoth(a, b);
  std::jthread closer([&] {
    std::this_thread::sleep_for(100ms);
    p.server->close();
  });
  char c;
  EXPECT_EQ(codeOf([&] { p.server->readSome(&c, 1); }), std::errc::operation_canceled);
  closer.join();
  EXPECT_EQ(codeOf([&] { p.server->writeAll("x", 1); }), std::errc::operation_canceled);
  // The other side saw close_notify: a clean end of stream.
  EXPECT_EQ(codeOf([&] { p.client->readSome(&c, 1); }), std::errc::connection_reset);
}

TEST(tls, closeUnblocksAWaitingHandshake) {
  testIdentity s;
  auto [dialled, accepted] = loopbackTcp();
  auto tcp = dynamic_cast<tcpConn&>(*accepted).io();
  std::jthread closer([&] {
    std::this_thread::sleep_for(100ms);
    tcp->close();
  });
  EXPECT_EQ(
      codeOf([&, accepted = accepted] { tlsConn::handshake(*testContext(tlsRole::server, s), accepted); }),
      std::errc::operation_canceled);
  closer.join();
}

TEST(tls, dataBeforeCloseArrivesAndWritesToAGoneSideFail) {
  testIdentity a, b;
  tlsPair p = handshakeBoth(a, b);
  // A TLS record holds at most 16384 bytes of plaintext, so this needs at least seven records, all
  // still readable after the close.
  std::string tail(100000, 'z');
  p.client->writeAll(tail.data(), tail.size());
  p.client->close();
  std::string got(tail.size(), '\0');
  p.server->readFull(got.data(), got.size());
  EXPECT_EQ(got, tail);
  char c;
  EXPECT_EQ(codeOf([&] { p.server->readSome(&c, 1); }), std::errc::connection_reset);
  // No SIGPIPE: writing to a side that has gone fails as an abort.
  std::errc e = codeOf([&] {
    // Early writes may succeed into socket buffers before the other end's close is noticed, hence
    // the many tries; which of the two errors comes depends on timing.
    for (int i = 0; i < 1000; ++i) p.server->writeAll(tail.data(), tail.size());
  });
  EXPECT_TRUE(e == std::errc::connection_reset || e == std::errc::broken_pipe) << static_cast<int>(e);
}

TEST(tls, eightMebibytesBothWaysAtOnce) {
  testIdentity a, b;
  tlsPair p = handshakeBoth(a, b);
  constexpr std::size_t total = 8 << 20;
  std::string up(total, '\0'), down(total, '\0');
  secureRandom(up.data(), up.size());
  secureRandom(down.data(), down.size());

  // Odd chunk sizes on the writer, a large buffer on the reader; both directions run on their own
  // threads over the same connections, as a session's reader and writer do.
  auto send = [](tlsConn& c, const std::string& data) {
    std::size_t off = 0, step = 1;
    while (off < data.size()) {
      std::size_t k = std::min(step, data.size() - off);
      c.writeAll(data.data() + off, k);
      off += k;
      // Gives 1, 8, 57, 400, 2801, 19608, 137257, 160788 and so on within 1 to 200003; the added 1
      // keeps step from reaching zero, which would stall the loop.
      step = step * 7 % 200003 + 1;
    }
  };
  auto receive = [](tlsConn& c) {
    std::string got;
    std::vector<char> buf(128 << 10);
    // Asking for no more than is still missing ends the loop at exactly total bytes, without
    // needing a close.
    while (got.size() < total)
      got.append(buf.data(), c.readSome(buf.data(), std::min(buf.size(), total - got.size())));
    return got;
  };
  auto upSend = std::async(std::launch::async, [&] { send(*p.client, up); });
  auto downSend = std::async(std::launch::async, [&] { send(*p.server, down); });
  auto upGot = std::async(std::launch::async, [&] { return receive(*p.server); });
  std::string downGot = receive(*p.client);
  upSend.get();
  downSend.get();
  EXPECT_TRUE(sha256(upGot.get()) == sha256(up));
  EXPECT_TRUE(sha256(downGot) == sha256(down));
}

}  // namespace
}  // namespace ferrow
