#pragma once
// TCP connections and listeners with the conn semantics of conn.h, and socket pairs for tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/conn.h"
#include "base/error.h"
#include "base/socketio.h"

namespace ferrow {

// How long sent data may stay unacknowledged before the kernel ends a TCP connection. Writers send
// a keep-alive every 9 s, so after a cut there is always such data: a dead link then fails its
// blocked reader within seconds instead of at the frame stream's read deadline.
inline constexpr std::chrono::milliseconds unackedLimit{20'000};

// A conn over a connected stream socket (TCP or a Unix socket pair). TCP_NODELAY is always on:
// frames are written in several calls and would otherwise meet Nagle's algorithm. TCP sockets also
// carry unackedLimit as TCP_USER_TIMEOUT.
class tcpConn : public conn {
 public:
  explicit tcpConn(int fd);

  std::size_t readSome(void* buf, std::size_t n) override { return io_->readSome(buf, n); }
  void writeAll(const void* buf, std::size_t n) override { io_->writeAll(buf, n); }
  void setReadDeadline(clock::time_point t) override { io_->setReadDeadline(t); }
  void setWriteDeadline(clock::time_point t) override { io_->setWriteDeadline(t); }
  void close() override { io_->close(); }
  bool hungUp() const override { return io_->hungUp(); }
  std::string localAddr() const override { return io_->localAddr(); }
  std::string remoteAddr() const override { return io_->remoteAddr(); }
  std::optional<std::chrono::microseconds> roundTrip() const override { return io_->roundTrip(); }

  // The socket underneath, for a TLS connection to take over (its close() then closes both).
  const std::shared_ptr<socketIo>& io() const { return io_; }

 private:
  std::shared_ptr<socketIo> io_;
};

// Connects to host (an IPv4 or IPv6 literal, or a name resolved by the system, which the time-out
// does not bound) within timeout, from the local address source (any port) when it is given.
// Throws abortError: timed_out, or the connect error.
connPtr dialTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                const std::string& source = {});

// The IP of "ip:port" or "[ip]:port" as connections give their ends; empty for anything else.
std::string hostOf(std::string_view addr);

// A listening TCP socket. close() from another thread makes a waiting accept() return nullptr.
class tcpListener {
 public:
  // ip: an IPv4 or IPv6 literal; empty means every IPv4 address. Port 0 picks a free port.
  // Throws abortError (for example EADDRINUSE).
  tcpListener(const std::string& ip, uint16_t port);
  ~tcpListener();
  tcpListener(const tcpListener&) = delete;
  tcpListener& operator=(const tcpListener&) = delete;

  uint16_t port() const { return port_; }
  std::string addr() const { return addr_; }

  // The next connection; nullptr once closed. Throws abortError with timed_out at deadline and
  // for accept errors other than the transient ones (which it skips).
  connPtr accept(clock::time_point deadline = clock::time_point::max());
  void close();

 private:
  int fd_ = -1;
  int wake_ = -1;  // eventfd that close() signals
  std::atomic<bool> closed_{false};
  uint16_t port_ = 0;
  std::string addr_;
};

// Two connected ends of a Unix stream socket pair with the semantics of tcpConn.
std::pair<connPtr, connPtr> socketPair();

}  // namespace ferrow
