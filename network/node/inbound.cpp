/*
 * Establishes where a connection that arrives on a loopback port really comes from.
 * takeProxyHeader reads one line off the connection, has parseProxyLine check it, and overwrites
 * the connection's remote address with the source it names. loopbackOwner asks the kernel over
 * netlink which user owns the connecting socket. It needs the loopback port from the original
 * remote address, which portOf extracts, so that lookup has to come before takeProxyHeader.
 */
#include "network/node/inbound.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace ferrow::embedded {

namespace {
// Empty fields are kept: a doubled space yields an empty string between its neighbours, so such a
// line has seven fields and fails the count of six in parseProxyLine. The views point into s.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    std::size_t sp = s.find(' ', at);
    if (sp == std::string_view::npos) sp = s.size();
    out.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

bool dotted(std::string_view s) {
  in_addr a;
  return !s.empty() && s.size() < 16 && ::inet_pton(AF_INET, std::string(s).c_str(), &a) == 1;
}

std::optional<uint16_t> portText(std::string_view s) {
  // "0" passes, but "080" is refused for its leading zero. "65536" gets through here and fails the
  // range check below.
  if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}
}  // namespace

std::optional<std::string> parseProxyLine(std::string_view line) {
  if (line.size() > proxyLineLimit || line.size() < 2 || line.substr(line.size() - 2) != "\r\n")
    return std::nullopt;
  auto f = fields(line.substr(0, line.size() - 2));
  if (f.size() != 6 || f[0] != "PROXY" || f[1] != "TCP4" || !dotted(f[2]) || !dotted(f[3]))
    return std::nullopt;
  auto sport = portText(f[4]);
  if (!sport || !portText(f[5])) return std::nullopt;
  return std::string(f[2]) + ":" + std::to_string(*sport);
}

outcome<> takeProxyHeader(connection& c, const context& ctx) {
  auto until = clock::now() + proxyLineWait;
  std::string line, one;
  // Reading single bytes leaves whatever follows CR LF in the socket for the next reader. One
  // deadline covers the whole line, not each byte.
  while (line.size() < proxyLineLimit && (line.size() < 2 || line.substr(line.size() - 2) != "\r\n")) {
    if (auto r = readExactly(c, 1, one, ctx, until); !r) return r.error();
    line += one;
  }
  auto src = parseProxyLine(line);
  if (!src) return failure{"bad PROXY header"};
  c.remote = *src;
  return done{};
}

std::optional<uid_t> loopbackOwner(uint16_t from, uint16_t to) {
  fileDesc nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.valid()) return std::nullopt;
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.r.sdiag_family = AF_INET;
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = ~0u;
  // Seen from the connecting end: its own port is the source. The accepted end has the two ports
  // swapped.
  req.r.id.idiag_sport = htons(from);
  req.r.id.idiag_dport = htons(to);
  req.r.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  req.r.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(nl.get(), buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::size_t at = 0, got = static_cast<std::size_t>(n);
  while (got - at >= sizeof(nlmsghdr)) {
    auto* h = reinterpret_cast<nlmsghdr*>(buf + at);
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got - at) break;
    // An error reply has another message type, so it ends the walk and gives nullopt.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (ntohs(m->id.idiag_sport) == from && ntohs(m->id.idiag_dport) == to) return m->idiag_uid;
    at += NLMSG_ALIGN(h->nlmsg_len);
  }
  return std::nullopt;
}

uint16_t portOf(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return 0;
  return portText(address.substr(colon + 1)).value_or(0);
}

}  // namespace ferrow::embedded
