// The periodic loop of direct networking and the sockets it keeps open.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/locale.h"
#include "direct/discovery/discovery.h"
#include "direct/net/holder.h"

namespace ferrow {

namespace {
// The four bytes are already in network order, as in_addr wants them, so they are copied without
// swapping.
in_addr inAddr(const ipv4& a) {
  in_addr out{};
  std::memcpy(&out, a.data(), 4);
  return out;
}

// Joining and leaving build the same request, since a drop must name the same group and local
// address as the join it undoes.
bool membership(udpSocket& s, int option, const ipv4& local) {
  return socketOption(s, [&](int fd) {
    ip_mreq m{};
    m.imr_multiaddr = inAddr(multicastGroup);
    m.imr_interface = inAddr(local);
    return ::setsockopt(fd, IPPROTO_IP, option, &m, sizeof m) == 0;
  });
}
}  // namespace

// Opens whichever socket is missing and can be called on every pass. The result speaks for UDP
// alone: a taken TCP port does not keep beacons from being sent.
bool directNet::listen() {
  bool tcpTaken = false, udpTaken = false, open = false;
  {
    std::lock_guard lock(socketsMu_);
    if (paused.load() || closing()) return false;
    if (!listener_) {
      try {
        auto l = std::make_shared<tcpListener>("", tcpPort);
        // The listener is stored only if its task started. A task that ends at once still has to
        // wait for socketsMu_ before it clears the field, so it cannot run ahead of this
        // assignment.
        if (spawn("accept", [this, l] { acceptTask(l); })) listener_ = std::move(l);
      } catch (const abortError&) {
        tcpTaken = true;
      }
    }
    if (!udp_) {
      auto s = udpSocket::open({0, 0, 0, 0}, udpPort);
      if (!s) {
        udpTaken = true;
      } else if (spawn("beacons", [this, u = *s] { receiveTask(u); })) {
        udp_ = std::move(*s);
      }
    }
    open = udp_ != nullptr;
  }
  // Said when it changes, not on every pass: a port another program holds stays taken.
  int trouble = (tcpTaken ? 1 : 0) | (udpTaken ? 2 : 0);
  // Bit 1 is TCP and bit 2 UDP, so 3 means both are taken. A pass without trouble stores 0, which
  // lets a later failure be reported again.
  if (trouble == portTrouble_.exchange(trouble)) return open;
  if (tcpTaken) {
    std::string holder = portHolder(tcpPort, false);
    status.say(holder.empty() ? tr("无法接收入站配对，请检查 TCP 39482")
                              : tr("无法接收入站配对：TCP 39482 已被 %s 占用", holder));
  }
  if (udpTaken) {
    std::string holder = portHolder(udpPort, true);
    status.say(holder.empty() ? tr("无法自动发现设备，请输入 IP 或检查 UDP 39482")
                              : tr("无法自动发现设备：UDP 39482 已被 %s 占用，请输入 IP", holder));
  }
  return open;
}

void directNet::acceptTask(const std::shared_ptr<tcpListener>& l) {
  for (;;) {
    connPtr c;
    try {
      c = l->accept();
    } catch (const abortError&) {
      c = nullptr;
    }
    if (!c) break;
    queue(std::move(c), {}, {}, {});
  }
  // A listener that failed by itself is forgotten so that the next pass opens a new one.
  std::lock_guard lock(socketsMu_);
  // By now a newer listener may be in the field; only this task's own is cleared.
  if (listener_ == l) listener_.reset();
  l->close();
}

void directNet::receiveTask(const std::shared_ptr<udpSocket>& s) {
  receive(s);
  std::lock_guard lock(socketsMu_);
  if (udp_ == s) udp_.reset();
  s->close();
}

void directNet::receive(const std::shared_ptr<udpSocket>& s) {
  // Must be larger than a beacon: with only 68 bytes, a longer datagram cut to fit would pass the
  // size check below.
  char buf[datagramBuffer];
  while (auto d = s->receive(buf, sizeof buf))
    if (d->size == beaconSize) discover(formatIPv4(d->from), std::string_view(buf, d->size));
}

void directNet::beacon() {
  auto ifaces = interfaces();
  if (!ifaces) return;
  std::string bytes = beaconBytes();
  for (const auto& a : *ifaces) {
    auto to = broadcastAddress(a);
    // Binding to the interface's own address makes it the source address, which is what receivers
    // record as the sender.
    if (!to) continue;
    // Failures are skipped address by address: an interface may have gone down meanwhile.
    if (auto s = udpSocket::open(a.ip, 0, true)) (*s)->sendTo(bytes.data(), bytes.size(), *to, udpPort);
  }
}

void multicastScope::announce(directNet& d, const std::shared_ptr<udpSocket>& s, std::string_view beacon) {
  // Memberships belong to a socket, so a reopened one starts with none. Keeping the old set would
  // skip the joins it needs.
  if (s != socket) {
    socket = s;
    joined.clear();
  }
  auto ifaces = d.interfaces();
  // Leaves the memberships alone when the interfaces cannot be read; going on with an empty set
  // would drop them all.
  if (!ifaces) return;
  std::set<ipv4> current;
  for (const auto& a : *ifaces) {
    if (!a.up || !a.multicast || !multicastAdapter(a.name) || !validIP(a.ip)) continue;
    current.insert(a.ip);
    if (!joined.contains(a.ip)) {
      // An address whose join fails stays out of joined, so the next announcement tries again.
      if (!membership(*socket, IP_ADD_MEMBERSHIP, a.ip)) continue;
      joined.insert(a.ip);
    }
    // Stale memberships stay until the next announcement.
    if (d.paused.load()) return;
    auto out = udpSocket::open(a.ip, 0);
    if (!out) continue;
    // Nothing is sent unless both options took effect; otherwise the system could pick another
    // interface or the datagram could carry a different TTL.
    bool ready = socketOption(**out, [&](int fd) {
      in_addr via = inAddr(a.ip);
      int ttl = multicastTTL;
      return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0 &&
             ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    });
    if (ready) (*out)->sendTo(beacon.data(), beacon.size(), multicastGroup, d.udpPort);
  }
  for (auto it = joined.begin(); it != joined.end();) {
    if (current.contains(*it)) {
      ++it;
      continue;
    }
    membership(*socket, IP_DROP_MEMBERSHIP, *it);
    it = joined.erase(it);
  }
}

void directNet::reconnect() {
  savedMap pairs = routes.pairs();
  auto rules = settings.get();
  auto v = sessions();
  std::optional<std::vector<localPath>> local;
  std::vector<std::string> own;
  for (const auto& [key, address] : pairs) {
    if (address == "-" || (v && v->hasSession(key))) continue;
    if (auto r = rules->Devices.find(key);
        r != rules->Devices.end() && (r->second.Mode == modeBlocked || r->second.Reconfirm))
      continue;
    std::vector<std::string> list{address};
    auto more = routes.alternatesOf(key);
    list.insert(list.end(), more.begin(), more.end());
    // Interfaces are read once, and only if some computer is to be dialled. If that fails, the
    // list keeps its order and no own address is removed.
    if (!local) {
      auto ifaces = interfaces();
      local = ifaces ? localPaths(*ifaces) : std::vector<localPath>{};
      if (ifaces) own = localIPs(*ifaces);
    }
    // A stable partition puts LAN addresses first and otherwise keeps the saved order, main
    // address before alternates.
    std::stable_partition(list.begin(), list.end(), [&](const std::string& a) { return onLAN(*local, a); });
    std::erase_if(list,
                  [&](const std::string& a) { return std::find(own.begin(), own.end(), a) != own.end(); });
    if (list.empty()) continue;
    std::string first = list.front();
    list.erase(list.begin());
    queue(nullptr, first, key, std::move(list));
  }
}

void directNet::networkChanged(const netChange& change) {
  if (paused.load()) return;
  if (auto v = sessions()) {
    // Comes before reconnect, which passes over computers that still have a session.
    for (const auto& ip : change.gone) v->dropVia(ip);
    // Whatever slept with the computer is tried at once: a link the other side forgot answers
    // with a reset, and one that died waits out only the kernel's limit for unacknowledged data.
    if (change.woke) v->probe();
  }
  if ((change.fresh || change.woke) && listen()) beacon();
  reconnect();
}

void directNet::watchTask() {
  auto w = netWatch::open();
  wakeWatch sleep;
  // The first answer is discarded, so starting the watch is not itself taken for a wake.
  sleep.woke();
  while (!closing()) {
    netChange change;
    if (w) {
      change = w->next(std::chrono::seconds(1));
    } else {
      std::unique_lock lock(tasksMu_);
      // Without a watcher only waking from sleep is noticed, checked once a second; closing ends
      // the wait early.
      if (wake_.wait_for(lock, std::chrono::seconds(1), [&] { return closing_; })) return;
    }
    change.woke = sleep.woke();
    if (!change.gone.empty() || change.fresh || change.woke) networkChanged(change);
  }
}

void directNet::loop() {
  multicastScope announcement;
  for (uint64_t pass = 0;; ++pass) {
    if (!paused.load()) {
      // Beacons go out only while the UDP socket is open.
      if (listen()) {
        beacon();
        if (auto u = udpNow()) announcement.announce(*this, u, beaconBytes());
      }
      // At once at start, then every third pass.
      if (pass % 3 == 1 || pass == 0) reconnect();
    }
    std::unique_lock lock(tasksMu_);
    if (wake_.wait_for(lock, passEvery, [&] { return closing_; })) return;
  }
}

void directNet::start() {
  {
    std::lock_guard lock(tasksMu_);
    // A second call returns here, so there is never a second pair of tasks.
    if (started_) return;
    started_ = true;
  }
  spawn("discovery loop", [this] { loop(); });
  spawn("network events", [this] { watchTask(); });
}

}  // namespace ferrow
