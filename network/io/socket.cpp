#include "network/io/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrow::embedded {

fileDesc& fileDesc::operator=(fileDesc&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void fileDesc::reset(int n) {
  if (n_ >= 0) ::close(n_);
  n_ = n;
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string joinHostPort(std::string_view host, uint16_t port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

waited waitFor(int fd, short events, const context& ctx, clock::time_point until) {
  for (;;) {
    if (ctx.cancelled()) return waited::cancelled;
    if (clock::now() >= until) return waited::timeout;
    pollfd pf[2] = {{fd, events, 0}, {ctx.fd(), POLLIN, 0}};
    int r = ::poll(pf, 2, ctx.pollMillis(until));
    if (r < 0) {
      if (errno == EINTR) continue;
      return waited::failed;
    }
    if (pf[1].revents) return waited::cancelled;
    if (pf[0].revents) return waited::ready;
  }
}

namespace {
failure waitError(waited w) {
  return {w == waited::cancelled ? "cancelled" : w == waited::timeout ? "timed out" : std::strerror(errno)};
}

std::string addressText(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    ::inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    return joinHostPort(buf, ntohs(in.sin_port));
  }
  if (sa.ss_family == AF_INET6) {
    auto& in = reinterpret_cast<const sockaddr_in6&>(sa);
    ::inet_ntop(AF_INET6, &in.sin6_addr, buf, sizeof buf);
    return joinHostPort(buf, ntohs(in.sin6_port));
  }
  return {};
}

// Completes a non-blocking connect.
outcome<> finishConnect(int fd, int rc, const context& ctx) {
  if (rc == 0) return done{};
  if (errno != EINPROGRESS && errno != EINTR) return failure{std::strerror(errno)};
  waited w = waitFor(fd, POLLOUT, ctx);
  if (w != waited::ready) return waitError(w);
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return failure{std::strerror(err)};
  return done{};
}
}  // namespace

outcome<> readExactly(connection& c, std::size_t n, std::string& out, const context& ctx,
                      clock::time_point until) {
  out.clear();
  std::size_t take = std::min(n, c.pending.size());
  out.append(c.pending, 0, take);
  c.pending.erase(0, take);
  while (out.size() < n) {
    char buf[4096];
    ssize_t r = ::read(c.fd.get(), buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) {
      out.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0) return failure{"connection closed"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failure{std::strerror(errno)};
    waited w = waitFor(c.fd.get(), POLLIN, ctx, until);
    if (w != waited::ready) return waitError(w);
  }
  return done{};
}

outcome<> writeAll(int fd, std::string_view bytes, const context& ctx, clock::time_point until) {
  while (!bytes.empty()) {
    ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return failure{std::strerror(errno)};
    waited w = waitFor(fd, POLLOUT, ctx, until);
    if (w != waited::ready) return waitError(w);
  }
  return done{};
}

outcome<fileDesc> listenLoopback(uint16_t port) {
  fileDesc fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return failure{std::strerror(errno)};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 16) != 0)
    return failure{std::strerror(errno)};
  return fd;
}

uint16_t localPort(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(sa).sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(sa).sin6_port);
  return 0;
}

outcome<connection> acceptNext(int listener, const context& ctx, clock::time_point until) {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int n = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (n >= 0) {
      connection c;
      c.fd.reset(n);
      c.remote = addressText(sa);
      int one = 1;
      ::setsockopt(n, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return c;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return failure{std::strerror(errno)};
    waited w = waitFor(listener, POLLIN, ctx, until);
    if (w != waited::ready) return waitError(w);
  }
}

outcome<connection> dialTcp(std::string_view ip, uint16_t port, const context& ctx) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &sa.sin_addr) != 1) return failure{"bad address"};
  connection c;
  c.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!c.fd.valid()) return failure{std::strerror(errno)};
  auto r = finishConnect(c.fd.get(), ::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), ctx);
  if (!r) return r.error();
  int one = 1;
  ::setsockopt(c.fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c.remote = joinHostPort(ip, port);
  return c;
}

outcome<fileDesc> dialUnix(const std::string& path, const context& ctx) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return failure{"socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  fileDesc fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return failure{std::strerror(errno)};
  auto r = finishConnect(fd.get(), ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), ctx);
  if (!r) return r.error();
  return fd;
}

}  // namespace ferrow::embedded
