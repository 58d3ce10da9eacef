#pragma once
// TLS over an established TCP connection, both roles, with the conn semantics of conn.h.
//
// Direct connections pin the other computer's certificate instead of checking a chain: the
// handshake accepts any certificate, and the caller compares digest(peerCertificateDer()) with
// the key it expects. The server requires a client certificate (of any kind), so both sides
// always learn the other's leaf.
//
// OpenSSL runs non-blocking over the socket of socketIo; every wait goes through
// socketIo::wait, so per-call deadlines and a close from another thread work as on TCP. One lock
// serialises the library calls of the reader, the writer and close(); it is never held while
// waiting.
#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "base/conn.h"
#include "base/error.h"
#include "base/socketio.h"

namespace ferrow {

enum class tlsRole { client, server };

// The write buffer in front of the socket: a 128 KiB chunk with its record overhead.
inline constexpr std::size_t tlsWriteBuffer = 160 * 1024;

// The settings of one role with our certificate and key: TLS 1.2 at least, no session tickets or
// session cache, no renegotiation, any peer certificate accepted, a client certificate required
// by the server. Shared by every connection of that role.
class tlsContext {
 public:
  // cert and key stay the caller's; the context keeps its own references.
  static result<std::shared_ptr<const tlsContext>> create(tlsRole role, X509* cert, EVP_PKEY* key);
  ~tlsContext();
  tlsContext(const tlsContext&) = delete;
  tlsContext& operator=(const tlsContext&) = delete;

  tlsRole role() const { return role_; }
  SSL_CTX* get() const { return ctx_; }

 private:
  tlsContext(tlsRole role, SSL_CTX* ctx) : role_(role), ctx_(ctx) {}
  tlsRole role_;
  SSL_CTX* ctx_;
};

class tlsConn : public conn {
 public:
  // Runs the TLS handshake of ctx's role on the socket under its current deadlines. Throws
  // abortError: timed_out, operation_canceled after close(), connection_reset when the other
  // side went away, protocol_error for a failed handshake or a missing peer certificate.
  static std::shared_ptr<tlsConn> handshake(const tlsContext& ctx, std::shared_ptr<socketIo> io);
  // The same on the socket of a tcpConn; invalid_argument for any other connection.
  static std::shared_ptr<tlsConn> handshake(const tlsContext& ctx, const connPtr& tcp);

  ~tlsConn() override;
  tlsConn(const tlsConn&) = delete;
  tlsConn& operator=(const tlsConn&) = delete;

  // Returns what one TLS record gives (at most 16 KiB): callers that want more loop.
  std::size_t readSome(void* buf, std::size_t n) override;
  void writeAll(const void* buf, std::size_t n) override;
  void setReadDeadline(clock::time_point t) override { io_->setReadDeadline(t); }
  void setWriteDeadline(clock::time_point t) override { io_->setWriteDeadline(t); }
  // Sends close_notify when the socket takes it at once, then shuts the socket down, which
  // unblocks a waiting reader and writer.
  void close() override;
  bool hungUp() const override { return io_->hungUp(); }
  std::string localAddr() const override { return io_->localAddr(); }
  std::string remoteAddr() const override { return io_->remoteAddr(); }
  std::optional<std::chrono::microseconds> roundTrip() const override { return io_->roundTrip(); }

  // DER of the other side's leaf certificate (never empty after a successful handshake).
  const std::string& peerCertificateDer() const { return peerDer_; }
  // "TLSv1.3", "TLSv1.2".
  std::string protocol() const;

 private:
  tlsConn(SSL* ssl, BIO* out, std::shared_ptr<socketIo> io) : ssl_(ssl), out_(out), io_(std::move(io)) {}
  void runHandshake();
  // Sends what the write buffer holds, waiting under the write deadline.
  void flush();
  // One non-blocking library call under the lock; returns its SSL_get_error class.
  template <class F>
  int call(F&& f);
  [[noreturn]] void fail(int err, const char* op);

  std::mutex mu_;  // guards ssl_, out_, shut_, broken_, lastError_, lastErrno_
  SSL* ssl_;
  BIO* out_;  // ssl_'s write side: the buffer in front of the socket, owned by ssl_
  const std::shared_ptr<socketIo> io_;
  bool shut_ = false;      // close() ran: no further library call
  bool broken_ = false;    // a fatal error: no close_notify
  std::string lastError_;  // the failed call's library errors
  int lastErrno_ = 0;      // and its errno
  std::string peerDer_;
};

}  // namespace ferrow
