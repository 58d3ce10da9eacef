/*
 * Turns rtnetlink datagrams into a list of lost addresses and a flag for something new, and
 * detects sleep by comparing two clocks. open subscribes the socket before it asks for the address
 * dump, so a change during the dump is queued on the same socket. After that, next polls and
 * passes datagrams to parseNetlink, which updates the book in known_. That book supplies the
 * addresses when a link goes down, as linkMessage reads none from the message itself. No lock
 * guards the book or the clock gap.
 */
#include "direct/net/netwatch.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace ferrow {

namespace {

// Headers are copied out rather than cast in place: a datagram's bytes carry no alignment promise.
template <class T>
bool take(std::string_view bytes, T& out) {
  if (bytes.size() < sizeof(T)) return false;
  std::memcpy(&out, bytes.data(), sizeof(T));
  return true;
}

void linkMessage(uint16_t type, std::string_view body, addressBook& known, netChange& out) {
  ifinfomsg info{};
  if (!take(body, info)) return;
  // Both flags are needed: an adapter that is switched on but has no carrier has IFF_UP without
  // IFF_RUNNING, and counts as down here.
  bool usable = type == RTM_NEWLINK && (info.ifi_flags & IFF_UP) && (info.ifi_flags & IFF_RUNNING);
  if (usable) {
    out.fresh = true;
    return;
  }
  auto it = known.find(info.ifi_index);
  if (it == known.end()) return;
  // The entry stays in the book unless the link was deleted, so a second message about the same
  // downed link reports its addresses again.
  out.gone.insert(out.gone.end(), it->second.begin(), it->second.end());
  if (type == RTM_DELLINK) known.erase(it);
}

void addressMessage(uint16_t type, std::string_view body, addressBook& known, netChange& out) {
  ifaddrmsg head{};
  if (!take(body, head) || head.ifa_family != AF_INET) return;
  std::string local, peer;
  for (std::size_t at = NLMSG_ALIGN(sizeof head); at < body.size();) {
    rtattr a{};
    // A length below the header's size could keep the loop from advancing, and one beyond the body
    // would read past it. Either ends the walk, but an address found before that still counts.
    if (!take(body.substr(at), a) || a.rta_len < sizeof a || a.rta_len > body.size() - at) break;
    std::string_view value = body.substr(at + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    if ((a.rta_type == IFA_LOCAL || a.rta_type == IFA_ADDRESS) && value.size() == 4) {
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, value.data(), text, sizeof text))
        (a.rta_type == IFA_LOCAL ? local : peer) = text;
    }
    // Attributes start on 4-byte boundaries, so one of 9 bytes takes up 12. The step may pass the
    // end of the body, which ends the loop.
    at += RTA_ALIGN(a.rta_len);
  }
  // On point-to-point links IFA_ADDRESS is the other end; IFA_LOCAL is always the own one.
  const std::string& ip = local.empty() ? peer : local;
  if (ip.empty()) return;
  auto index = static_cast<int>(head.ifa_index);
  if (type == RTM_NEWADDR) {
    known[index].insert(ip);
    out.fresh = true;
  } else {
    // The address is reported gone even when the book did not hold it. A set that becomes empty
    // stays under its index.
    if (auto it = known.find(index); it != known.end()) it->second.erase(ip);
    out.gone.push_back(ip);
  }
}

}  // namespace

netChange parseNetlink(std::string_view datagram, addressBook& known) {
  netChange out;
  for (std::size_t at = 0; at < datagram.size();) {
    nlmsghdr h{};
    // The lower bound keeps the body's length from wrapping below zero and makes each step move
    // forward.
    if (!take(datagram.substr(at), h) || h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > datagram.size() - at)
      break;
    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) break;
    std::string_view body = datagram.substr(at + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
    switch (h.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
        linkMessage(h.nlmsg_type, body, known, out);
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        addressMessage(h.nlmsg_type, body, known, out);
        break;
      default:
        break;
    }
    at += NLMSG_ALIGN(h.nlmsg_len);
  }
  return out;
}

std::unique_ptr<netWatch> netWatch::open() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return nullptr;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<netWatch> w(new netWatch(fd));
  // On failure the unique_ptr destroys the object, whose destructor closes the socket.
  if (!w->dumpAddresses()) return nullptr;
  return w;
}

netWatch::~netWatch() {
  ::close(fd_);
}

// Events that arrive meanwhile are read with the dump and only update the book.
bool netWatch::dumpAddresses() {
  struct {
    nlmsghdr h;
    ifaddrmsg a;
  } ask{};
  ask.h.nlmsg_len = NLMSG_LENGTH(sizeof ask.a);
  ask.h.nlmsg_type = RTM_GETADDR;
  ask.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.h.nlmsg_seq = 1;
  ask.a.ifa_family = AF_INET;
  if (::send(fd_, &ask, ask.h.nlmsg_len, 0) < 0) return false;
  // Cleared only once the request is sent, so a failed send leaves the old book as it was. A
  // failure after this point leaves a partial one.
  known_.clear();
  std::array<char, 1 << 16> buf;
  auto deadline = clock::now() + std::chrono::seconds(2);
  for (;;) {
    // Rounded up, so that a remainder of half a millisecond still polls for 1 ms and does not
    // count as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    std::string_view d(buf.data(), static_cast<std::size_t>(n));
    parseNetlink(d, known_);
    // The dump's end: its last datagram carries NLMSG_DONE, in answer to our sequence number.
    for (std::size_t at = 0; at + NLMSG_HDRLEN <= d.size();) {
      nlmsghdr h{};
      std::memcpy(&h, d.data() + at, sizeof h);
      if (h.nlmsg_len < NLMSG_HDRLEN) break;
      if (h.nlmsg_type == NLMSG_DONE && h.nlmsg_seq == 1) return true;
      at += NLMSG_ALIGN(h.nlmsg_len);
    }
  }
}

netChange netWatch::next(clock::duration wait) {
  netChange out;
  // A wait of zero only checks for queued events. It must not be negative, because poll takes a
  // negative timeout as no limit.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return out;
  std::array<char, 1 << 16> buf;
  // Reads until the non-blocking socket is empty, so a burst becomes one netChange. An address
  // removed and added again within it appears in gone, with fresh set too.
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      out.fresh = true;
      // The book may have missed an address: read it again (a failure keeps what it read).
      dumpAddresses();
      continue;
    }
    if (n <= 0) return out;
    netChange more = parseNetlink(std::string_view(buf.data(), static_cast<std::size_t>(n)), known_);
    out.gone.insert(out.gone.end(), more.gone.begin(), more.gone.end());
    out.fresh = out.fresh || more.fresh;
  }
}

bool wakeWatch::woke() {
  auto [boot, mono] = clocks();
  // With a gap of 60 s at the last call and 63 s now, the 3 s of growth reach the 2 s threshold.
  // The gap is replaced at each call, so two sleeps of 1 s with a call between them do not add up.
  bool slept = gap_ && (boot - mono) - *gap_ >= threshold;
  gap_ = boot - mono;
  return slept;
}

std::pair<clock::duration, clock::duration> wakeWatch::systemClocks() {
  auto read = [](clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  return {std::chrono::duration_cast<clock::duration>(read(CLOCK_BOOTTIME)),
          std::chrono::duration_cast<clock::duration>(read(CLOCK_MONOTONIC))};
}

}  // namespace ferrow
