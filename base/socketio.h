#pragma once
// The socket half of a connection: a non-blocking stream socket, per-call deadlines with poll(),
// and a close that unblocks a waiting reader and writer at once. tcpConn uses it directly; a TLS
// connection runs its library over the same descriptor and waits through wait().
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/conn.h"

namespace ferrow {

class socketIo {
 public:
  // Takes ownership of a connected stream socket and makes it non-blocking.
  explicit socketIo(int fd);
  ~socketIo();
  socketIo(const socketIo&) = delete;
  socketIo& operator=(const socketIo&) = delete;

  int fd() const { return fd_; }
  // The other end closed its side, or the socket failed (poll, no data read).
  bool hungUp() const;

  // conn semantics: see conn.h.
  std::size_t readSome(void* buf, std::size_t n);
  void writeAll(const void* buf, std::size_t n);

  // Waits until the socket has one of events (POLLIN, POLLOUT) under the deadline of the given
  // direction: a TLS read that must write first still waits under the read deadline. Throws
  // abortError with timed_out once the deadline has passed and operation_canceled after close().
  // A deadline changed while waiting takes effect within pollSlice.
  enum class direction { read, write };
  void wait(short events, direction d) const;

  void setReadDeadline(clock::time_point t) { readDeadline_.store(t.time_since_epoch().count()); }
  void setWriteDeadline(clock::time_point t) { writeDeadline_.store(t.time_since_epoch().count()); }
  clock::time_point readDeadline() const { return clock::time_point(clock::duration(readDeadline_.load())); }
  clock::time_point writeDeadline() const {
    return clock::time_point(clock::duration(writeDeadline_.load()));
  }

  // Shuts the socket down in both directions, which wakes every poll and recv on it. The
  // descriptor itself stays open until destruction, so a thread still inside a call never
  // touches a reused descriptor number.
  void close();
  bool closed() const { return closed_.load(); }

  // Throws the abort for a failed socket call: operation_canceled after close(), else errnum.
  [[noreturn]] void fail(std::string_view op, int errnum) const;
  // Throws timed_out when the direction's deadline has passed; operation_canceled after close().
  void check(direction d) const;

  const std::string& localAddr() const { return local_; }
  const std::string& remoteAddr() const { return remote_; }
  // TCP_INFO's smoothed round trip; none when the socket is not TCP or has no sample yet.
  std::optional<std::chrono::microseconds> roundTrip() const;

  static constexpr std::chrono::milliseconds pollSlice{1000};

 private:
  clock::time_point deadline(direction d) const {
    return d == direction::read ? readDeadline() : writeDeadline();
  }

  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<clock::rep> readDeadline_{clock::time_point::max().time_since_epoch().count()};
  std::atomic<clock::rep> writeDeadline_{clock::time_point::max().time_since_epoch().count()};
  std::string local_, remote_;
};

// "ip:port" ("[ip]:port" for IPv6) of a socket address; empty for other families.
std::string formatAddr(const sockaddr* sa);

}  // namespace ferrow
