#include "base/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace ferrow {

namespace {
[[noreturn]] void sysAbort(const std::string& what, int errnum) {
  throw abortError(error::sys(what + ": " + std::strerror(errnum), errnum));
}

// A numeric address, when host is one; brackets around an IPv6 literal are accepted.
bool numericAddr(std::string host, uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  // inet_pton does not accept brackets, so they are removed first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ss = {};
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

struct target {
  sockaddr_storage ss;
  socklen_t len;
};

// A numeric host gives one target without any lookup. For a name, the targets keep the order in
// which getaddrinfo returned them.
std::vector<target> resolve(const std::string& host, uint16_t port) {
  target t{};
  if (numericAddr(host, port, t.ss, t.len)) return {t};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    throw abortError("resolve " + host + ": " + gai_strerror(rc),
                     std::make_error_code(std::errc::host_unreachable));
  std::vector<target> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // Guards the memcpy below against an address larger than its destination.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    target x{};
    std::memcpy(&x.ss, a->ai_addr, a->ai_addrlen);
    x.len = a->ai_addrlen;
    out.push_back(x);
  }
  freeaddrinfo(res);
  return out;
}

// One connect attempt, from source (any port) when given; the socket on success, else -1 with
// errnum set.
int connectOne(const target& t, const target* source, clock::time_point deadline, int& errnum) {
  // Non-blocking from the start, so connect returns at once and the poll below can enforce the
  // deadline.
  int fd = ::socket(t.ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errnum = errno;
    return -1;
  }
  if (source && ::bind(fd, reinterpret_cast<const sockaddr*>(&source->ss), source->len) != 0) {
    errnum = errno;
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&t.ss), t.len) == 0) return fd;
  // An interrupted connect carries on in the kernel, so EINTR is waited out like EINPROGRESS
  // instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) {
    errnum = errno;
    ::close(fd);
    return -1;
  }
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      errnum = ETIMEDOUT;
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      errnum = errno;
      ::close(fd);
      return -1;
    }
    // The next pass measures the time left again and reports ETIMEDOUT once none remains.
    if (r == 0) continue;
    // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
    int soErr = 0;
    socklen_t sl = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &sl) != 0) soErr = errno;
    if (soErr == 0) return fd;
    errnum = soErr;
    ::close(fd);
    return -1;
  }
}
}  // namespace

tcpConn::tcpConn(int fd) : io_(std::make_shared<socketIo>(fd)) {
  int one = 1;
  // Both fail harmlessly on Unix sockets, which have neither Nagle delay nor retransmissions.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto limit = static_cast<unsigned>(unackedLimit.count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

connPtr dialTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                const std::string& source) {
  // One deadline serves all addresses: with a timeout of 3s, a first address refused after 1s
  // leaves 2s for the rest.
  clock::time_point deadline = clock::now() + timeout;
  std::string where = host + ":" + std::to_string(port);
  target from{};
  if (!source.empty() && !numericAddr(source, 0, from.ss, from.len))
    throw abortError("connect: not an IP address: " + source,
                     std::make_error_code(std::errc::invalid_argument));
  // This is the error reported when every address is skipped because its family differs from that
  // of source.
  int errnum = EADDRNOTAVAIL;
  for (const target& t : resolve(host, port)) {
    if (!source.empty() && t.ss.ss_family != from.ss.ss_family) continue;
    int fd = connectOne(t, source.empty() ? nullptr : &from, deadline, errnum);
    if (fd >= 0) return std::make_shared<tcpConn>(fd);
    // Once the shared deadline has passed, further addresses would have no time left.
    if (errnum == ETIMEDOUT) break;
  }
  if (errnum == ETIMEDOUT)
    throw abortError("connect " + where + ": connection timed out",
                     std::make_error_code(std::errc::timed_out));
  sysAbort("connect " + where, errnum);
}

// Splits at the last colon, since an IPv6 address has colons of its own. "host:80" gives "host"
// and "[ip]:80" gives "ip"; a missing colon, an empty host or an unmatched opening bracket gives
// an empty string.
std::string hostOf(std::string_view addr) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view host = addr.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

tcpListener::tcpListener(const std::string& ip, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  // An empty ip listens on all IPv4 interfaces.
  if (!numericAddr(ip.empty() ? "0.0.0.0" : ip, port, ss, len))
    throw abortError("listen: not an IP address: " + ip, std::make_error_code(std::errc::invalid_argument));
  fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) sysAbort("listen", errno);
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  std::string where = ip + ":" + std::to_string(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
    // Saved first, because ::close may overwrite errno.
    int e = errno;
    ::close(fd_);
    sysAbort("listen " + where, e);
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    int e = errno;
    ::close(fd_);
    sysAbort("listen " + where, e);
  }
  // With port 0 the kernel picks a free port, so the address and port are read back from the
  // socket.
  len = sizeof ss;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  addr_ = formatAddr(reinterpret_cast<sockaddr*>(&ss));
  port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

tcpListener::~tcpListener() {
  ::close(fd_);
  ::close(wake_);
}

void tcpListener::close() {
  // Only the first call signals. Nothing reads the eventfd afterwards, so it stays readable and
  // wakes every accept() that polls it, not just one.
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  // Stops new connections queueing; the eventfd wakes a waiting accept().
  ::shutdown(fd_, SHUT_RDWR);
  [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
}

// Returns null once closed but throws on a timeout, so callers can tell the two apart. accept4 is
// tried before the deadline is looked at, so a connection already queued is returned even when the
// deadline has passed.
connPtr tcpListener::accept(clock::time_point deadline) {
  for (;;) {
    if (closed_) return nullptr;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_shared<tcpConn>(fd);
    int e = errno;
    // Closing makes accept4 fail too, so the flag is checked before the error is judged.
    if (closed_) return nullptr;
    // A connection that went away while queued, or a signal: try the next one.
    if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) sysAbort("accept", e);

    // -1 makes poll wait without limit. A finite wait is capped at what poll's int can hold, and
    // the loop works out the rest afterwards.
    int waitMs = -1;
    if (deadline != clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0)
        throw abortError("accept: timed out", std::make_error_code(std::errc::timed_out));
      waitMs = left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
    }
    // The result flags are not examined: the next pass checks closed_ and tries accept4 again,
    // which does not block if the wake-up was for nothing.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, waitMs) < 0 && errno != EINTR) sysAbort("accept", errno);
  }
}

// Both ends are Unix sockets, for which formatAddr returns an empty string, so neither has a
// printable address.
std::pair<connPtr, connPtr> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) sysAbort("socketpair", errno);
  return {std::make_shared<tcpConn>(fds[0]), std::make_shared<tcpConn>(fds[1])};
}

}  // namespace ferrow
