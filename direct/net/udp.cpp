/*
 * Wraps a non-blocking UDP descriptor so that one thread can close it while others use it.
 * receive, sendTo and socketOption work between enter and leave, which count the users under a
 * mutex. close sets the closed flag, signals the eventfd that receive polls beside the socket, and
 * waits for the count to reach zero before it releases the descriptor. Without that wait, the
 * system could give the same number to another file while a call was still using it.
 */
#include "direct/net/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ferrow {

namespace {

error sysError(const std::string& what, int errnum) {
  return error::sys(what + ": " + std::strerror(errnum), errnum);
}
}  // namespace

result<std::shared_ptr<udpSocket>> udpSocket::open(const ipv4& local, uint16_t port, bool broadcast) {
  std::string where = "udp " + formatIPv4(local) + ":" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError(where, errno);
  int one = 1;
  sockaddr_in sa = sockAddr(local, port);
  if ((broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because closing the descriptor may overwrite errno.
    int e = errno;
    ::close(fd);
    return sysError(where, e);
  }
  // Reads the address back, since with port 0 the number is known only after bind.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return sysError(where, e);
  }
  return std::shared_ptr<udpSocket>(new udpSocket(fd, wake, ntohs(sa.sin_port)));
}

udpSocket::~udpSocket() {
  close();
  ::close(wake_);
}

bool udpSocket::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++users_;
  return true;
}

void udpSocket::leave() {
  std::lock_guard lock(mu_);
  if (--users_ == 0) idle_.notify_all();
}

bool udpSocket::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Must not be called from inside an op run by socketOption: that thread counts as a user, so the
// wait below would never end.
void udpSocket::close() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable and wakes each waiting receive, not just one.
  [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
  // A waiting receive wakes at once; an option or a send on another thread is one system call.
  idle_.wait(lock, [&] { return users_ == 0; });
  ::close(fd_);
}

std::optional<udpSocket::datagram> udpSocket::receive(void* buf, std::size_t n) {
  if (!enter()) return std::nullopt;
  struct scope {
    udpSocket& s;
    ~scope() { s.leave(); }
  } inside{*this};
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(fd_, buf, n, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // An empty datagram is a normal result with size 0, not an end of the stream.
    if (got >= 0) {
      datagram d{static_cast<std::size_t>(got), {}};
      std::memcpy(d.from.data(), &from.sin_addr, 4);
      return d;
    }
    if (errno == EINTR) continue;
    // An ICMP error for an earlier send is reported here on some systems; it says nothing about
    // this socket's ability to receive.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) return std::nullopt;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return std::nullopt;
    // Checked before reading again, so a close wins over a datagram that arrived at the same time.
    if (p[1].revents) return std::nullopt;
  }
}

bool udpSocket::sendTo(const void* buf, std::size_t n, const ipv4& to, uint16_t port) {
  if (!enter()) return false;
  sockaddr_in sa = sockAddr(to, port);
  ssize_t sent;
  // Only an interrupted call is repeated. The socket does not block, so a full send buffer gives
  // false at once.
  do {
    sent = ::sendto(fd_, buf, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  leave();
  return sent >= 0 && static_cast<std::size_t>(sent) == n;
}

bool socketOption(udpSocket& s, const std::function<bool(int fd)>& op) {
  if (!s.enter()) return false;
  struct scope {
    udpSocket& s;
    ~scope() { s.leave(); }
  } inside{s};
  return op(s.fd_);
}

}  // namespace ferrow
