#include "base/socketio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.h"

namespace ferrow {

std::string formatAddr(const sockaddr* sa) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    // An IPv4 peer of a dual-stack listener is shown as the IPv4 address it is.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A mapped address keeps its IPv4 part in the last four of its 16 bytes, 12 to 15.
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], ip, sizeof ip);
      return std::string(ip) + ":" + std::to_string(ntohs(in6->sin6_port));
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return {};
}

socketIo::socketIo(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Read once: after a shutdown the kernel may no longer report the peer.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    local_ = formatAddr(reinterpret_cast<sockaddr*>(&ss));
  // getsockname has overwritten len with the size of the local address, so the full buffer size is
  // set again.
  len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    remote_ = formatAddr(reinterpret_cast<sockaddr*>(&ss));
}

socketIo::~socketIo() {
  ::close(fd_);
}

void socketIo::close() {
  // The flag is set before the shutdown, so a thread woken by it sees closed() and reports a
  // cancellation instead of a peer failure. Repeated calls do nothing.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

namespace {
[[noreturn]] void canceled() {
  throw abortError("connection closed", std::make_error_code(std::errc::operation_canceled));
}
}  // namespace

void socketIo::fail(std::string_view op, int errnum) const {
  if (closed()) canceled();
  throw abortError(error::sys(std::string(op) + ": " + std::strerror(errnum), errnum));
}

void socketIo::check(direction d) const {
  if (closed()) canceled();
  clock::time_point t = deadline(d);
  if (t != clock::time_point::max() && clock::now() >= t)
    throw abortError("connection timed out", std::make_error_code(std::errc::timed_out));
}

void socketIo::wait(short events, direction d) const {
  for (;;) {
    check(d);
    auto slice = pollSlice;
    if (clock::time_point t = deadline(d); t != clock::time_point::max()) {
      // Rounding up keeps a last fraction of a millisecond from becoming a zero timeout, which
      // would spin. With 2500ms left, the polls last about 1000, 1000 and 500ms.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock::now());
      if (left < slice) slice = left;
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (r < 0 && errno != EINTR) fail("poll", errno);
    // Errors and hang-ups count as ready: the call that follows reports them.
    if (r > 0) {
      if (closed()) canceled();
      return;
    }
  }
}

std::size_t socketIo::readSome(void* buf, std::size_t n) {
  // A recv of zero bytes can return 0, which the code below would take for the peer's close.
  if (n == 0) return 0;
  for (;;) {
    check(direction::read);
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      if (closed()) canceled();
      throw abortError("connection closed by peer", std::make_error_code(std::errc::connection_reset));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("read", errno);
    wait(POLLIN, direction::read);
  }
}

// The deadline covers the whole buffer, not each send. If this throws, part of the data may
// already have been sent. When send takes 4 of 10 bytes, p moves on by 4 and the loop continues
// with 6.
void socketIo::writeAll(const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    check(direction::write);
    // Without MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE, which ends the
    // process by default.
    ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (put >= 0) {
      p += put;
      n -= static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("write", errno);
    wait(POLLOUT, direction::write);
  }
}

std::optional<std::chrono::microseconds> socketIo::roundTrip() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_rtt == 0) return std::nullopt;
  return std::chrono::microseconds(info.tcpi_rtt);
}

bool socketIo::hungUp() const {
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace ferrow
