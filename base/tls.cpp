/*
 * Runs OpenSSL over a non-blocking socket that socketIo owns, through a small BIO that calls send
 * and recv directly. Each operation loops: check the deadline and closed state, make one library
 * call under the lock, then wait without the lock if the library wants the socket readable or
 * writable. Outgoing records pass through a buffer BIO, so a write is complete only after flush().
 * Failures are recorded under the lock by call() or flush(), and fail() turns them into an
 * abortError. After close() has set shut_, further reads and writes are cancelled.
 */
#include "base/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "base/tcp.h"

namespace ferrow {

namespace {

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE once the other side has
// gone; this one sends with MSG_NOSIGNAL. Immutable after creation, shared by every connection.
int bioWrite(BIO* b, const char* buf, int n) {
  // Flags left from an earlier call would make a real error look like a retry. Setting the flag on
  // EAGAIN is what makes SSL_get_error report WANT_WRITE, which the loops answer by waiting.
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t put;
  do put = ::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  while (put < 0 && errno == EINTR);
  if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
  return static_cast<int>(put);
}

int bioRead(BIO* b, char* buf, int n) {
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t got;
  do got = ::recv(fd, buf, static_cast<std::size_t>(n), 0);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return static_cast<int>(got);
}

long bioCtrl(BIO*, int cmd, long, void*) {
  // Flush succeeds because this BIO holds no data of its own; a 0 here would make every flush of
  // the buffer in front of it fail.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  // Built once, on first use, even when several threads arrive together. It stays null if the
  // allocation failed, which handshake() reports as a setup error.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ferrow socket");
    if (m) {
      BIO_meth_set_write(m, bioWrite);
      BIO_meth_set_read(m, bioRead);
      BIO_meth_set_ctrl(m, bioCtrl);
      BIO_meth_set_create(m, bioCreate);
    }
    return m;
  }();
  return method;
}

// The library's error queue of this thread as one line, emptied.
std::string sslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

[[noreturn]] void protocolError(std::string text) {
  throw abortError(std::move(text), std::make_error_code(std::errc::protocol_error));
}

[[noreturn]] void peerGone() {
  throw abortError("connection closed by peer", std::make_error_code(std::errc::connection_reset));
}

[[noreturn]] void canceled() {
  throw abortError("connection closed", std::make_error_code(std::errc::operation_canceled));
}

// Pinning replaces chain checks: every certificate passes here, the caller checks the leaf.
int acceptAny(int, X509_STORE_CTX*) {
  return 1;
}

}  // namespace

result<std::shared_ptr<const tlsContext>> tlsContext::create(tlsRole role, X509* cert, EVP_PKEY* key) {
  // Empties the error queue into the message, so it has to be called straight after the failing
  // library call.
  auto fault = [](std::string what) {
    return error{"tls: " + what + ": " + sslErrors(), std::make_error_code(std::errc::invalid_argument), {}};
  };
  SSL_CTX* ctx = SSL_CTX_new(role == tlsRole::client ? TLS_client_method() : TLS_server_method());
  if (!ctx) return fault("context");
  // Takes ownership of ctx at once, so the error returns below free it.
  std::shared_ptr<const tlsContext> made(new tlsContext(role, ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  // SSL_OP_NO_TICKET alone still sends stateful TLS 1.3 tickets.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // With partial writes, SSL_write_ex may return after some of the data, and writeAll() advances
  // by that amount. The second mode lets a retry pass the same data from another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  int verify = SSL_VERIFY_PEER;
  // Without this flag a server would also complete the handshake with a client that sends no
  // certificate.
  if (role == tlsRole::server) verify |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  SSL_CTX_set_verify(ctx, verify, acceptAny);
  if (SSL_CTX_use_certificate(ctx, cert) != 1) return fault("certificate");
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return fault("private key");
  return made;
}

tlsContext::~tlsContext() {
  SSL_CTX_free(ctx_);
}

std::shared_ptr<tlsConn> tlsConn::handshake(const tlsContext& ctx, std::shared_ptr<socketIo> io) {
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx.get());
  BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
  // Records gather in a buffer in front of the socket and leave in one send per write call: a
  // 128 KiB write is one system call, not eight.
  BIO* out = BIO_new(BIO_f_buffer());
  // bio gets a second reference because it serves twice: as the read side, and as the end of the
  // write chain behind out. Freeing ssl drops one reference for each.
  if (!ssl || !bio || !out || BIO_set_write_buffer_size(out, tlsWriteBuffer) != 1 || BIO_up_ref(bio) != 1) {
    BIO_free(out);
    BIO_free(bio);
    SSL_free(ssl);
    protocolError("tls: setup: " + sslErrors());
  }
  // The BIO only borrows the descriptor; the connection's hold on io keeps it open.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(io->fd())));
  BIO_push(out, bio);
  SSL_set_bio(ssl, bio, out);  // both owned by ssl from here
  if (ctx.role() == tlsRole::client)
    SSL_set_connect_state(ssl);
  else
    SSL_set_accept_state(ssl);
  // Made before the handshake runs, so an exception from it frees ssl.
  std::shared_ptr<tlsConn> c(new tlsConn(ssl, out, std::move(io)));
  c->runHandshake();
  return c;
}

std::shared_ptr<tlsConn> tlsConn::handshake(const tlsContext& ctx, const connPtr& tcp) {
  // Only a bare tcpConn passes; a timed wrapper around one is refused, so wrap after the
  // handshake.
  auto* t = dynamic_cast<tcpConn*>(tcp.get());
  if (!t) throw abortError("tls: not a TCP connection", std::make_error_code(std::errc::invalid_argument));
  return handshake(ctx, t->io());
}

tlsConn::~tlsConn() {
  SSL_free(ssl_);
}

template <class F>
int tlsConn::call(F&& f) {
  std::lock_guard lock(mu_);
  // Checked under the same lock that close() takes, so no call reaches ssl_ after the shutdown.
  if (shut_) canceled();
  ERR_clear_error();
  int r = f();
  if (r > 0) return SSL_ERROR_NONE;
  int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) {
    // Decided before the reason is examined below: a peer that left without close_notify counts as
    // broken, though err then becomes the same class as an orderly end. The peek must also come
    // before sslErrors(), which empties the queue.
    broken_ = err != SSL_ERROR_ZERO_RETURN;
    lastErrno_ = errno;
    // OpenSSL 3 reports a peer that left without close_notify as this reason.
    if (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      err = SSL_ERROR_ZERO_RETURN;
    lastError_ = sslErrors();
  }
  return err;
}

void tlsConn::fail(int err, const char* op) {
  // Comes first because a local close shuts the socket down, and the library would see that as the
  // peer's end of stream.
  if (io_->closed()) canceled();
  int sys;
  std::string detail;
  {
    std::lock_guard lock(mu_);
    detail = lastError_;
    sys = lastErrno_;
  }
  if (err == SSL_ERROR_ZERO_RETURN) peerGone();
  if (err == SSL_ERROR_SYSCALL) {
    // Zero errno with an empty queue: the socket hit end of stream.
    if (sys == 0 || sys == ECONNRESET || sys == EPIPE) peerGone();
    throw abortError(
        error::sys(std::string("tls ") + op + ": " + (detail.empty() ? std::strerror(sys) : detail), sys));
  }
  protocolError(std::string("tls ") + op + ": " + (detail.empty() ? "failed" : detail));
}

void tlsConn::runHandshake() {
  for (;;) {
    io_->check(socketIo::direction::read);
    int err = call([&] { return SSL_do_handshake(ssl_); });
    if (err == SSL_ERROR_NONE) break;
    if (err == SSL_ERROR_WANT_READ)
      io_->wait(POLLIN, socketIo::direction::read);
    else if (err == SSL_ERROR_WANT_WRITE)
      io_->wait(POLLOUT, socketIo::direction::write);
    else
      fail(err, "handshake");
  }
  std::lock_guard lock(mu_);
  X509* leaf = SSL_get0_peer_certificate(ssl_);
  int len = leaf ? i2d_X509(leaf, nullptr) : 0;
  if (len <= 0) {
    broken_ = true;
    protocolError("tls handshake: no peer certificate");
  }
  // The first i2d_X509 call only measured the certificate. The second writes it and moves p past
  // the end, hence the separate pointer.
  peerDer_.resize(static_cast<std::size_t>(len));
  auto* p = reinterpret_cast<unsigned char*>(peerDer_.data());
  i2d_X509(leaf, &p);
}

std::size_t tlsConn::readSome(void* buf, std::size_t n) {
  if (n == 0) return 0;
  // Keeps the length within int; a shorter read is allowed, as callers loop.
  n = std::min<std::size_t>(n, INT_MAX);
  for (;;) {
    io_->check(socketIo::direction::read);
    std::size_t got = 0;
    int err = call([&] {
      int r = SSL_read_ex(ssl_, buf, n, &got);
      // Anything the library queued while reading would otherwise sit in the buffer until the next
      // write. The result is ignored, since bytes that do not fit now stay for a later flush.
      if (r > 0 && BIO_wpending(out_) > 0) BIO_flush(out_);
      return r;
    });
    // Both waits below count against the read deadline, whichever way the library needs the
    // socket, because the caller asked for a read.
    if (err == SSL_ERROR_NONE) return got;
    if (err == SSL_ERROR_WANT_READ)
      io_->wait(POLLIN, socketIo::direction::read);
    else if (err == SSL_ERROR_WANT_WRITE)
      io_->wait(POLLOUT, socketIo::direction::read);
    else
      fail(err, "read");
  }
}

void tlsConn::writeAll(const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    io_->check(socketIo::direction::write);
    std::size_t put = 0;
    // Partial writes are on: each call returns after at least one record went out.
    int err = call([&] { return SSL_write_ex(ssl_, p, n, &put); });
    // p and n move only on success: after a wait, OpenSSL expects the same write to be repeated.
    if (err == SSL_ERROR_NONE) {
      p += put;
      n -= put;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      io_->wait(POLLOUT, socketIo::direction::write);
    } else if (err == SSL_ERROR_WANT_READ) {
      io_->wait(POLLIN, socketIo::direction::write);
    } else {
      fail(err, "write");
    }
  }
  // The last records may still be in the buffer, and the peer could wait for them indefinitely.
  flush();
}

void tlsConn::flush() {
  for (;;) {
    io_->check(socketIo::direction::write);
    bool again = false;
    {
      std::lock_guard lock(mu_);
      if (shut_) canceled();
      // Also ends the loop when a reader has emptied the buffer in the meantime.
      if (BIO_wpending(out_) <= 0) return;
      // Should the flush fail without setting errno, the 0 makes fail() report a peer that has
      // gone, not an old error.
      errno = 0;
      if (BIO_flush(out_) == 1) return;
      again = BIO_should_retry(out_);
      if (!again) {
        broken_ = true;
        lastErrno_ = errno;
        // Removes text from an earlier failure, so fail() describes this errno instead.
        lastError_.clear();
      }
    }
    if (!again) fail(SSL_ERROR_SYSCALL, "write");
    io_->wait(POLLOUT, socketIo::direction::write);
  }
}

void tlsConn::close() {
  {
    std::lock_guard lock(mu_);
    if (!shut_) {
      // Set before anything is sent, so a second close() sends no further close_notify. OpenSSL
      // does not allow SSL_shutdown after a fatal error or during a handshake, hence the
      // conditions below.
      shut_ = true;
      // Best effort and never waiting: a full socket buffer or a broken session sends nothing.
      if (!broken_ && !io_->closed() && SSL_is_init_finished(ssl_)) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
      }
    }
  }
  // Has to follow close_notify, which could not leave through a socket already shut down. It runs
  // outside the lock and wakes the threads waiting in socketIo.
  io_->close();
}

std::string tlsConn::protocol() const {
  return SSL_get_version(ssl_);
}

}  // namespace ferrow
