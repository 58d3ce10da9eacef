/*
 * Finds out why this computer and another one may not reach each other. It works in two stages:
 * gather asks the system and the network and fills one networkFacts, then evaluate judges those
 * facts, one result per check, and reportText or reportJSON renders the results. The check
 * functions do no probing of their own, so what gather could not learn must be visible in the
 * facts, for example as an empty optional, to be told apart from a negative answer. The slow
 * probes run on parallel threads that write into the same networkFacts, each to its own fields.
 */
#include "direct/check/check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "core/locale.h"
#include "direct/net/ipv4.h"
#include "session/tailscale/tailscale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steadyClock = std::chrono::steady_clock;

// Limits of what the programs may print and how long they may take: the check as a whole stays
// within its 6 seconds.
constexpr std::size_t rulesMax = 4 << 20;
constexpr std::size_t statusMax = 1 << 20;
constexpr std::size_t smallMax = 16 << 10;
constexpr std::size_t procMax = 4 << 20;
// The limit holds per program. nft and iptables-save run one after the other on one thread, so
// reading the rules can take 2 x 2000 ms, 4 seconds in all.
constexpr auto rulesTime = 2000ms;
constexpr auto statusTime = 2000ms;
constexpr auto routeTime = 1000ms;
constexpr auto dialTime = 2000ms;
constexpr auto pingTime = 1000ms;
constexpr std::size_t beaconSize = 68;

// The command that finds the exact fix on the other computer.
constexpr const char* checkThere = "sudo Ferrow --check-network";

// ---- facts: the ways gathering asks the system ----

std::optional<std::string> firstProgram(const std::vector<std::string>& candidates) {
  for (const std::string& p : candidates)
    if (::access(p.c_str(), X_OK) == 0) return p;
  return std::nullopt;
}

// Empty means the program could not be run at all. A run that ended with an error still comes
// back, so callers that need a good result also check ok().
std::optional<captured> runFor(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               std::size_t cap) {
  captureRequest r;
  r.program.argv = argv;
  // A fixed, plain environment: the tools answer in their own stable form.
  r.program.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  r.timeLimit = limit;
  r.outputLimit = cap;
  auto c = runCaptured(r);
  if (!c) return std::nullopt;
  return *c;
}

// Owns one descriptor and closes it on every return path. It accepts a negative value and then
// does nothing, so the result of socket() can be handed over before it is checked. Copying is
// disabled because two owners would close the same number twice.
class fdGuard {
 public:
  explicit fdGuard(int fd) : fd_(fd) {}
  ~fdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdGuard(const fdGuard&) = delete;
  fdGuard& operator=(const fdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Milliseconds until the deadline, never below 0: a negative timeout would make poll wait without
// end. The part of a millisecond left over is cut off, so loops on this value stop up to 1 ms
// early.
int msLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Tries a TCP connection for at most dialTime. "refused" means that something answered with a
// rejection; "silent" stands for everything else, including a timeout, an unreachable network and
// a failure to create the socket, so it is no proof that the packet was dropped.
peerAnswer dial(const ipv4& to, uint16_t port) {
  fdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return peerAnswer::silent;
  sockaddr_in sa = sockAddr(to, port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return peerAnswer::connected;
  if (errno == ECONNREFUSED) return peerAnswer::refused;
  if (errno != EINPROGRESS) return peerAnswer::silent;
  // The socket turns writable when the attempt has ended, whether well or badly; only SO_ERROR
  // tells which.
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(dialTime.count())) <= 0) return peerAnswer::silent;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err == 0) return peerAnswer::connected;
  return err == ECONNREFUSED ? peerAnswer::refused : peerAnswer::silent;
}

// The Internet checksum: the one's complement of the sum of big-endian 16-bit words, with the
// carries added back in. For an echo header with id 0x1234 and sequence 1 the words 0x0800, 0,
// 0x1234 and 0x0001 add up to 0x1A35, so the result is 0xE5CA, returned in network byte order. An
// odd last byte counts as the high half of a word.
uint16_t icmpSum(const void* data, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
  if (n % 2) sum += static_cast<uint32_t>(b[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

// One echo request: an unprivileged ICMP socket where the system allows one, else a raw one.
bool pingAnswers(const ipv4& to) {
  bool raw = false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s < 0) {
    s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  fdGuard fd(s);
  if (s < 0) return false;
  icmphdr h{};
  h.type = ICMP_ECHO;
  h.un.echo.id = htons(static_cast<uint16_t>(::getpid()));
  h.un.echo.sequence = htons(1);
  // The checksum field must still be zero while the sum is taken; h{} saw to that.
  h.checksum = icmpSum(&h, sizeof h);
  sockaddr_in sa = sockAddr(to, 0);
  if (::sendto(s, &h, sizeof h, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return false;
  auto deadline = steadyClock::now() + pingTime;
  uint8_t buf[512];
  while (msLeft(deadline) > 0) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Packets from other hosts are skipped without ending the wait. On the raw socket foreign ICMP
    // traffic arrives too, so the first packet need not be the answer.
    if (n <= 0 || std::memcmp(&from.sin_addr, to.data(), 4) != 0) continue;
    // A raw socket delivers the IP header in front of the ICMP one. Its length is the low half of
    // the first byte in units of 4 bytes: 0x45 gives 5 * 4 = 20. The datagram socket starts at the
    // ICMP header.
    std::size_t at = raw ? static_cast<std::size_t>(buf[0] & 0x0f) * 4 : 0;
    if (static_cast<std::size_t>(n) >= at + sizeof(icmphdr) && buf[at] == ICMP_ECHOREPLY) return true;
  }
  return false;
}

// Senders of beacons in the window: on the port itself, or on a raw socket that sees every UDP
// datagram past the firewall while another program (the running app) has the port.
std::optional<std::vector<std::string>> listenBeacons(uint16_t port, std::chrono::milliseconds window,
                                                      const std::vector<std::string>& own) {
  bool raw = false;
  fdGuard bound(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any = sockAddr({0, 0, 0, 0}, port);
  int s = bound.get();
  // Binding fails when another program holds the port, and s = -1 then selects the raw socket. The
  // first descriptor stays with its guard, and the raw one gets a guard of its own.
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) s = -1;
  fdGuard rawFd(s < 0 ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP) : -1);
  if (s < 0) {
    s = rawFd.get();
    raw = true;
  }
  // Empty optional: neither socket could be had, so nothing was heard because nobody listened. An
  // empty list means that the whole window passed without a beacon.
  if (s < 0) return std::nullopt;
  std::vector<std::string> from;
  auto deadline = steadyClock::now() + window;
  uint8_t buf[2048];
  while (msLeft(deadline) > 0) {
    pollfd p{s, POLLIN, 0};
    // A timeout or an interrupted wait just goes back to the loop condition, which ends the window
    // at the deadline.
    if (::poll(&p, 1, msLeft(deadline)) <= 0) continue;
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    if (n <= 0) continue;
    std::size_t at = 0, size = static_cast<std::size_t>(n);
    // The raw socket sees UDP for every port, with the headers in front. With a 20-byte IP header
    // and 8 bytes of UDP the payload starts at 28, so a beacon arrives as 96 bytes. Short packets
    // are dropped before the UDP header is copied out.
    if (raw) {
      std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0f) * 4;
      if (size < ihl + sizeof(udphdr)) continue;
      udphdr u;
      std::memcpy(&u, buf + ihl, sizeof u);
      if (ntohs(u.dest) != port) continue;
      at = ihl + sizeof u;
    }
    if (size - at != beaconSize || std::memcmp(buf + at, "QM4 ", 4) != 0) continue;
    ipv4 a;
    std::memcpy(a.data(), &sender.sin_addr, 4);
    std::string text = formatIPv4(a);
    // Broadcasts of this computer come back to it and would look like a neighbour, so its own
    // addresses are left out; each other sender is listed once.
    if (std::find(own.begin(), own.end(), text) == own.end() &&
        std::find(from.begin(), from.end(), text) == from.end())
      from.push_back(text);
  }
  return from;
}

// A datagram that no receiver takes for a beacon (beacons are 68 bytes), to each adapter's
// broadcast address: the system's answer tells whether beacons leave there.
std::vector<std::pair<std::string, int>> sendProbes(const std::vector<ifaceAddr>& ifaces, uint16_t port) {
  std::vector<std::pair<std::string, int>> out;
  for (const ifaceAddr& a : ifaces) {
    // Adapters that are down or have no broadcast address get no entry at all, so an empty result
    // means there was nothing to send from.
    auto to = a.up ? broadcastAddress(a) : std::nullopt;
    if (!to) continue;
    int err = 0;
    fdGuard fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int one = 1;
    sockaddr_in from = sockAddr(a.ip, 0), dest = sockAddr(*to, port);
    // The steps run in order and stop at the first failure, so errno belongs to that step. Binding
    // to the adapter's own address fixes the source address of the probe. An outgoing packet
    // dropped by netfilter typically shows up here as EPERM from sendto.
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::sendto(fd.get(), "?", 1, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) != 1)
      err = errno == 0 ? EIO : errno;
    out.emplace_back(a.name, err);
  }
  return out;
}

// Compares whole lines, so a commented "#ENABLED=yes" or a line with trailing spaces does not
// count. The last line is looked at with or without a newline after it.
bool enabledLine(std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    auto nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line == "ENABLED=yes" || line == "ENABLED=\"yes\"") return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

tailscaleState askTailscale(const std::vector<std::string>& programs) {
  auto prog = firstProgram(programs);
  if (!prog) return tailscaleState::absent;
  auto c = runFor({*prog, "status", "--json"}, statusTime, statusMax);
  // Output cut off at the size limit is not decoded; it ends up as daemonDown, like a program that
  // could not be run or printed no usable report.
  auto report = c && !c->truncated ? decodeNetmap(c->out) : result<netmap>(error{});
  if (!report) return tailscaleState::daemonDown;
  return report->BackendState == "Running" ? tailscaleState::running : tailscaleState::loggedOut;
}

// ---- checks ----

bool inside(const localPath& p, const ipv4& a) {
  auto own = parseIPv4(p.ip);
  if (!own || p.prefix < 1 || p.prefix > 32) return false;
  uint32_t mask = ~uint32_t{0} << (32 - p.prefix);
  return (ipv4Value(*own) & mask) == (ipv4Value(a) & mask);
}

bool privateAddress(const ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
}

bool tailnetAddress(const ipv4& a) {
  return a[0] == 100 && (a[1] & 0xc0) == 64;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

checkResult make(checkKind k, checkCause c, std::string text, std::string fix = {}) {
  return {k, c, std::move(text), std::move(fix)};
}

// The LAN adapter the other computer's packets come in on: the route's, else the first ordinary one.
std::string lanAdapter(const networkFacts& f) {
  if (f.route) return f.route->dev;
  for (const localPath& p : f.paths)
    if (ordinaryAdapter(p.adapter)) return p.adapter;
  return {};
}

// readable says that at least one rule set gave a verdict. When it is false, a verdict that does
// not drop means "unknown" and must not be read as "open".
struct rulesView {
  bool readable = false;
  firewallVerdict verdict;  // dropping verdict when any
  firewallManager manager = firewallManager::nftables;
};

// Runs one imagined packet through the rules that could be read. Adapter and peer are filled in
// for incoming packets only. Both rule sets are consulted, since a packet has to pass both; the
// iptables rules are skipped once nft has shown a drop.
rulesView judge(const networkFacts& f, bool tcp, bool incoming) {
  packetFacts p{tcp, f.port, incoming, incoming ? lanAdapter(f) : std::string(),
                incoming ? f.peer : std::string()};
  rulesView v;
  v.manager = f.manager;
  bool shared = f.iptablesRules && iptablesOnNft(*f.iptablesRules);
  if (f.nftRules)
    if (auto n = nftVerdict(*f.nftRules, p, shared)) {
      v.readable = true;
      if (n->dropped) v.verdict = *n;
    }
  if (f.iptablesRules && !v.verdict.dropped)
    if (auto i = iptablesVerdict(*f.iptablesRules, p)) {
      v.readable = true;
      if (i->dropped) {
        v.verdict = *i;
        // A drop found in the iptables rules needs an iptables command to open it. Only the
        // general nftables value is replaced: with ufw or firewalld in charge the fix stays in
        // that manager's terms.
        if (v.manager == firewallManager::nftables) v.manager = firewallManager::iptables;
      }
    }
  return v;
}

checkResult portsCheck(const networkFacts& f) {
  const checkKind k = checkKind::ports;
  rulesView tcp = judge(f, true, true), udp = judge(f, false, true);
  // Without readable rules the answer depends on what else is known: an active ufw or firewalld
  // gets the command that opens the port, a system with neither rules nor a firewall program
  // passes, and otherwise the user is asked to run the check again with more rights.
  if (!tcp.readable) {
    if (f.manager == firewallManager::ufw || f.manager == firewallManager::firewalld)
      return make(k, checkCause::rulesUnread,
                  tr("防火墙已开启，读取它的规则需要管理员权限。如果其他电脑连不上，请放行端口："),
                  openCommand(f.manager, f.port, true, true, true, {}));
    if (!f.nftRules && !f.iptablesRules && !f.firewallProgram)
      return make(k, checkCause::ok, tr("没有防火墙规则"));
    return make(k, checkCause::rulesUnread, tr("读取防火墙规则需要管理员权限。请用管理员权限再检查一次："),
                "sudo Ferrow --check-network");
  }
  bool t = tcp.verdict.dropped, u = udp.verdict.dropped;
  if (!t && !u) return make(k, checkCause::ok, tr("TCP 和 UDP %d 对局域网开放", f.port));
  // When both protocols are dropped, the TCP verdict supplies the manager and the rule for the one
  // command that opens both.
  const rulesView& by = t ? tcp : udp;
  std::string text = t && u ? tr("本机防火墙拦截了来自局域网的 TCP 和 UDP %d", f.port)
                            : tr("本机防火墙拦截了来自局域网的 %s %d", t ? "TCP" : "UDP", f.port);
  return make(k, checkCause::firewallDrops, text, openCommand(by.manager, f.port, t, u, true, by.verdict));
}

checkResult portFreeCheck(const networkFacts& f) {
  const checkKind k = checkKind::portFree;
  // A port in use is fine when this process or a program named Ferrow holds it. An unknown holder
  // is not ours and leads to the second message below.
  auto ours = [&](const std::optional<portHolder>& h) {
    return h && (h->pid == f.self || h->program == "Ferrow");
  };
  // The holders go in as pointers so that the optionals are not copied. TCP comes first, so if
  // strangers hold both ports the TCP one is reported.
  for (auto [held, holder] : {std::pair{f.tcpHeld, &f.tcpHolder}, std::pair{f.udpHeld, &f.udpHolder}}) {
    if (!held || ours(*holder)) continue;
    if (*holder)
      return make(
          k, checkCause::portHeld,
          tr("端口 %d 被 %s（进程 %d）占用，青岚无法接收连接", f.port, (*holder)->program, (*holder)->pid),
          "kill " + std::to_string((*holder)->pid));
    return make(k, checkCause::portHeld, tr("端口 %d 被另一个用户的程序占用，青岚无法接收连接", f.port),
                "sudo ss -tulpn 'sport = :" + std::to_string(f.port) + "'");
  }
  if (f.tcpHeld || f.udpHeld) return make(k, checkCause::ok, tr("端口 %d 由青岚使用", f.port));
  return make(k, checkCause::ok, tr("端口 %d 空闲", f.port));
}

checkResult beaconsInCheck(const networkFacts& f) {
  const checkKind k = checkKind::beaconsIn;
  // No list means that listening failed, which is reported as not checked; an empty list is a real
  // finding.
  if (!f.beaconsFrom) return make(k, checkCause::notChecked, tr("无法监听 UDP %d，没有检查", f.port));
  if (f.beaconsFrom->empty())
    return make(k, checkCause::noBeacons,
                tr("5 "
                   "秒内没有收到其他电脑的广播：它们没有运行青岚，或者防火墙、路由器拦截了广播。可以按地址添"
                   "加设备。"));
  return make(k, checkCause::ok, tr("收到了 %s 的广播", joined(*f.beaconsFrom)));
}

checkResult beaconsOutCheck(const networkFacts& f) {
  const checkKind k = checkKind::beaconsOut;
  if (f.beaconSends.empty()) return make(k, checkCause::notChecked, tr("没有可以发送广播的网卡"));
  std::vector<std::string> left, stuck;
  for (const auto& [adapter, err] : f.beaconSends) (err == 0 ? left : stuck).push_back(adapter);
  if (stuck.empty()) return make(k, checkCause::ok, tr("广播从 %s 发出", joined(left)));
  // The rules for outgoing UDP are read only to find a fix. The failure itself is already proven
  // by the send errors, so the result stays beaconsBlocked even when no dropping rule is found,
  // and then carries no command.
  rulesView out = judge(f, false, false);
  return make(k, checkCause::beaconsBlocked,
              tr("广播无法从 %s 发出：本机防火墙拦截了外发的 UDP %d", joined(stuck), f.port),
              out.verdict.dropped ? openCommand(out.manager, f.port, false, true, false, out.verdict)
                                  : std::string());
}

std::string noPeer() {
  return tr("没有指定另一台电脑，也没有已配对的电脑。可以在命令后加上它的地址。");
}

checkResult peerCheck(const networkFacts& f) {
  const checkKind k = checkKind::peer;
  if (f.peer.empty()) return make(k, checkCause::notChecked, noPeer());
  // Connected and refused settle the matter at once. Silence needs the other signs: an ARP or ping
  // answer shows that the computer is there and only the port is quiet, while no sign at all leads
  // to peerSilent.
  switch (f.peerTcp) {
    case peerAnswer::connected:
      return make(k, checkCause::ok, tr("%s 在 TCP %d 上有应答", f.peer, f.port));
    case peerAnswer::refused:
      return make(k, checkCause::peerRefused,
                  tr("%s 拒绝了 TCP "
                     "%d：那台电脑没有运行青岚，或者它的防火墙拒绝连接。请在那台电脑上运行下面的命令，它会给"
                     "出解决办法。",
                     f.peer, f.port),
                  checkThere);
    case peerAnswer::silent:
      break;
  }
  if (f.peerArp || f.peerPing)
    return make(k, checkCause::peerFirewall,
                tr("%s 回应了 %s，但 TCP %d "
                   "没有应答：那台电脑的防火墙拦截了端口。请在那台电脑上运行下面的命令，它会给出放行的命令。",
                   f.peer, f.peerPing ? "ping" : "ARP", f.port),
                checkThere);
  return make(k, checkCause::peerSilent,
              tr("%s 没有任何应答：它关机了、不在这个网络中，或者网络把设备相互隔离了", f.peer));
}

bool onLink(const networkFacts& f, const ipv4& a) {
  return std::any_of(f.paths.begin(), f.paths.end(), [&](const localPath& p) { return inside(p, a); });
}

checkResult isolationCheck(const networkFacts& f) {
  const checkKind k = checkKind::isolation;
  auto a = parseIPv4(f.peer);
  if (!a) return make(k, checkCause::notChecked, noPeer());
  // Isolation is concluded only from several signs together: the peer is on our subnet and gives
  // no sign of life, the gateway does answer, and the listening worked but heard nobody. Dropping
  // one of them would blame the router for a computer that is merely switched off or on another
  // network.
  bool quiet = f.peerTcp == peerAnswer::silent && !f.peerArp && !f.peerPing;
  if (onLink(f, *a) && quiet && f.gatewayAnswers && f.beaconsFrom && f.beaconsFrom->empty())
    return make(k, checkCause::isolation,
                tr("路由器有应答，但 %s 没有，也没有收到任何广播：这个 Wi-Fi "
                   "把设备相互隔离了（客户端隔离）。请在路由器设置中关闭它，或者改用 Tailscale。",
                   f.peer));
  return make(k, checkCause::ok, tr("没有发现网络隔离"));
}

checkResult routeCheck(const networkFacts& f) {
  const checkKind k = checkKind::route;
  auto a = parseIPv4(f.peer);
  if (!a) return make(k, checkCause::notChecked, noPeer());
  if (!f.route) return make(k, checkCause::noRoute, tr("本机没有去往 %s 的路由", f.peer));
  const std::string& dev = f.route->dev;
  // Applies to devices for which adapterKey returns a key. Tailnet addresses are exempt, because
  // for them a route through a tunnel is the right one.
  if (!adapterKey(dev).empty() && !tailnetAddress(*a)) {
    auto lan = std::find_if(f.paths.begin(), f.paths.end(),
                            [&](const localPath& p) { return ordinaryAdapter(p.adapter) && inside(p, *a); });
    bool onTunnel = std::any_of(f.paths.begin(), f.paths.end(),
                                [&](const localPath& p) { return p.adapter == dev && inside(p, *a); });
    if (lan != f.paths.end() || (privateAddress(*a) && !onTunnel))
      return make(k, checkCause::tunnelRoute,
                  tr("去往 %s 的流量走虚拟网卡 %s，而不是局域网：VPN 的路由占用了局域网地址", f.peer, dev),
                  lan != f.paths.end() ? "sudo ip route replace " + f.peer + "/32 dev " + lan->adapter
                                       : std::string());
  }
  return make(k, checkCause::ok, tr("去往 %s 经由 %s", f.peer, dev));
}

checkResult subnetCheck(const networkFacts& f) {
  const checkKind k = checkKind::subnet;
  auto a = parseIPv4(f.peer);
  if (!a) return make(k, checkCause::notChecked, noPeer());
  // The own subnets are tried before the tailnet range, so an address that fits both is reported
  // as being on the same subnet.
  if (onLink(f, *a)) return make(k, checkCause::ok, tr("%s 与本机在同一子网", f.peer));
  if (tailnetAddress(*a)) return make(k, checkCause::ok, tr("%s 是 tailnet 上的地址", f.peer));
  std::vector<std::string> own;
  for (const localPath& p : f.paths)
    if (!p.subnet().empty()) own.push_back(p.subnet());
  return make(k, checkCause::otherSubnet,
              tr("%s 不在本机的子网（%s）中，广播到不了那里。请按地址添加设备。", f.peer, joined(own)));
}

checkResult tailscaleCheck(const networkFacts& f) {
  const checkKind k = checkKind::tailscale;
  // daemonDown leaves the switch and is handled by the return at the end, which also gives the
  // function a value on every path.
  switch (f.tailscale) {
    case tailscaleState::absent:
      return make(k, checkCause::notChecked, tr("没有安装 Tailscale"));
    case tailscaleState::running:
      return make(k, checkCause::ok, tr("Tailscale 已登录并在运行"));
    case tailscaleState::loggedOut:
      return make(k, checkCause::tailscaleLoggedOut, tr("Tailscale 已安装，但没有登录"), "sudo tailscale up");
    case tailscaleState::daemonDown:
      break;
  }
  return make(k, checkCause::tailscaleDown, tr("Tailscale 已安装，但它的服务 tailscaled 没有运行"),
              "sudo systemctl start tailscaled");
}

}  // namespace

std::string checkTitle(checkKind k) {
  switch (k) {
    case checkKind::ports:
      return tr("防火墙");
    case checkKind::portFree:
      return tr("端口");
    case checkKind::beaconsIn:
      return tr("收到的广播");
    case checkKind::beaconsOut:
      return tr("发出的广播");
    case checkKind::peer:
      return tr("另一台电脑");
    case checkKind::isolation:
      return tr("网络隔离");
    case checkKind::route:
      return tr("路由");
    case checkKind::subnet:
      return tr("子网");
    case checkKind::tailscale:
      return "Tailscale";
  }
  return {};
}

std::string checkName(checkKind k) {
  // Indexed by the enum's value, so the list must keep the order and number of the enumerators in
  // checkKind; a new check needs its name at the same place. These are fixed identifiers for
  // reportJSON and are not translated.
  static const char* const names[] = {"ports",     "port-free", "beacons-in", "beacons-out", "peer",
                                      "isolation", "route",     "subnet",     "tailscale"};
  return names[static_cast<int>(k)];
}

std::string causeName(checkCause c) {
  // Indexed like the names in checkName: order and length must follow checkCause.
  static const char* const names[] = {"ok",
                                      "not-checked",
                                      "rules-unread",
                                      "firewall-drops",
                                      "port-held",
                                      "no-beacons",
                                      "beacons-blocked",
                                      "peer-firewall",
                                      "peer-refused",
                                      "peer-silent",
                                      "isolation",
                                      "tunnel-route",
                                      "no-route",
                                      "other-subnet",
                                      "tailscale-logged-out",
                                      "tailscale-down"};
  return names[static_cast<int>(c)];
}

// The order here is the order of the lines in both reports. Each check reads the facts on its own
// and none depends on another's result.
std::vector<checkResult> evaluate(const networkFacts& f) {
  return {portsCheck(f),     portFreeCheck(f), beaconsInCheck(f), beaconsOutCheck(f), peerCheck(f),
          isolationCheck(f), routeCheck(f),    subnetCheck(f),    tailscaleCheck(f)};
}

bool allHold(const std::vector<checkResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const checkResult& r) { return r.holds(); });
}

networkFacts gather(const checkSetup& s) {
  networkFacts f;
  f.port = s.port;
  f.self = ::getpid();
  std::vector<ifaceAddr> ifaces;
  if (auto i = s.interfaces()) ifaces = *i;
  f.paths = localPaths(ifaces);
  std::vector<std::string> own = localIPs(ifaces);
  auto peerIP = parseIPv4(s.peer);
  // f.peer stays empty for anything that is not a valid IPv4 address. A non-empty f.peer therefore
  // guarantees that peerIP holds a value, which the thread for the other computer relies on when
  // it dereferences it.
  if (peerIP && validIP(*peerIP)) f.peer = s.peer;

  // The slow parts side by side; each writes only its own fields, and all end with this block.
  {
    std::jthread beacons([&] {
      if (s.heard) {
        // The start is noted before the sleep, so the query afterwards covers the whole window.
        // With s.heard set, no socket is opened here.
        clock::time_point since = clock::now();
        std::this_thread::sleep_for(s.listen);
        f.beaconsFrom = s.heard(since);
      } else {
        f.beaconsFrom = listenBeacons(s.port, s.listen, own);
      }
    });
    std::jthread rules([&] {
      auto nft = firstProgram(s.nft);
      auto ipt = firstProgram(s.iptablesSave);
      // Recorded apart from the rules, so that a firewall program whose rules could not be read is
      // told from a system that has none.
      f.firewallProgram = nft || ipt;
      if (nft)
        if (auto c = runFor({*nft, "-j", "list", "ruleset"}, rulesTime, rulesMax); c && c->ok())
          f.nftRules = c->out;
      if (ipt)
        if (auto c = runFor({*ipt, "-t", "filter"}, rulesTime, rulesMax); c && c->ok())
          f.iptablesRules = c->out;
    });
    std::jthread tail([&] { f.tailscale = askTailscale(s.tailscale); });
    std::jthread other([&] {
      if (f.peer.empty()) return;
      if (auto ip = firstProgram(s.ip))
        if (auto c = runFor({*ip, "-4", "route", "get", f.peer}, routeTime, smallMax); c && c->ok())
          f.route = parseRouteGet(c->out);
      f.peerTcp = dial(*peerIP, s.port);
      // A connected peer needs no more evidence, so ping, gateway and ARP are asked only
      // otherwise. In the worst case this thread takes 1000 ms for the route, 2000 for the dial
      // and 1000 for the two pings side by side, 4 seconds in all.
      if (f.peerTcp != peerAnswer::connected) {
        auto routes = readFile(s.root / "proc/net/route", procMax);
        if (routes) f.gateway = defaultGateway(*routes);
        std::jthread gatewayPing([&] {
          auto g = f.gateway ? parseIPv4(*f.gateway) : std::nullopt;
          f.gatewayAnswers = g && pingAnswers(*g);
        });
        f.peerPing = pingAnswers(*peerIP);
        // The join must come before the ARP step: both write gatewayAnswers, and a ping that ended
        // later could overwrite a true with false. The ARP table is read after the pings because
        // sending them makes the kernel look up the neighbours.
        gatewayPing.join();
        if (auto arp = readFile(s.root / "proc/net/arp", procMax)) {
          f.peerArp = arpAnswered(*arp, f.peer);
          if (f.gateway && arpAnswered(*arp, *f.gateway)) f.gatewayAnswers = true;
        }
      }
    });

    f.beaconSends = sendProbes(ifaces, s.port);
    // An enabled ufw is taken first, then a running firewalld, and only then the bare tools,
    // because the first two write rules through those tools and a fix should go through them. If
    // nothing matches, the manager keeps its default from networkFacts.
    if (auto ufw = readFile(s.root / "etc/ufw/ufw.conf", smallMax); ufw && enabledLine(*ufw))
      f.manager = firewallManager::ufw;
    else if (std::error_code ec; fs::exists(s.root / "run/firewalld/firewalld.pid", ec))
      f.manager = firewallManager::firewalld;
    else if (!firstProgram(s.nft) && firstProgram(s.iptablesSave))
      f.manager = firewallManager::iptables;
    // A port counts as held as soon as a socket is listed for it, even if no holder can be found;
    // portFreeCheck relies on that difference. A table that cannot be read counts as no sockets.
    for (bool tcp : {true, false}) {
      auto table = readFile(s.root / (tcp ? "proc/net/tcp" : "proc/net/udp"), procMax);
      std::vector<unsigned long> inodes =
          table ? portSockets(*table, s.port, tcp) : std::vector<unsigned long>{};
      (tcp ? f.tcpHeld : f.udpHeld) = !inodes.empty();
      (tcp ? f.tcpHolder : f.udpHolder) = socketHolder(inodes, s.root / "proc");
    }
  }
  return f;
}

std::vector<checkResult> runNetworkCheck(const checkSetup& s) {
  return evaluate(gather(s));
}

// One line per check, with the fix indented below it where there is one, then a closing line. With
// two failed checks that line gives the number 2; with none it says that all is well.
std::string reportText(const std::vector<checkResult>& results) {
  std::string out;
  int problems = 0;
  for (const checkResult& r : results) {
    problems += r.holds() ? 0 : 1;
    out += std::string(r.holds() ? "✓ " : "✗ ") + checkTitle(r.kind) + ": " + r.text + "\n";
    if (!r.fix.empty()) out += "    " + r.fix + "\n";
  }
  out += problems == 0 ? tr("全部正常") : tr("发现 %d 个问题", problems);
  return out + "\n";
}

// The ordered type keeps the keys in the order they are added, so "ok" comes first. It is allHold
// of the same results, and an empty list gives true. Every check carries all five keys, with "fix"
// as an empty string where there is no command.
std::string reportJSON(const std::vector<checkResult>& results) {
  nlohmann::ordered_json doc;
  doc["ok"] = allHold(results);
  doc["checks"] = nlohmann::ordered_json::array();
  for (const checkResult& r : results)
    doc["checks"].push_back({{"check", checkName(r.kind)},
                             {"ok", r.holds()},
                             {"cause", causeName(r.cause)},
                             {"text", r.text},
                             {"fix", r.fix}});
  // A program's name is whatever bytes it gave itself: never let one end the report.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ferrow
