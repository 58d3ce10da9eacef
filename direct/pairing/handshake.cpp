/*
 * Turns a TCP connection, accepted or dialled, into a started session. queue asks d.handshakes for
 * admission and spawns a task; run dials when there is an address, takes the connection through
 * handshake and exchange, then clears the record and may queue the next alternate. Within exchange
 * the order matters: TLS proves the key, the hellos tell the purpose, the reservation settles
 * trust, and only then come the question, the agreement byte and the session. Failure travels back
 * as false or abortError, and run closes the connection.
 */
#include "direct/pairing/handshake.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "base/crypto.h"
#include "base/tcp.h"
#include "core/locale.h"
#include "core/settings.h"
#include "direct/net/adapters.h"
#include "direct/net/fields.h"
#include "direct/net/ipv4.h"
#include "direct/pairing/pairhello.h"

namespace ferrow {

namespace {

std::string systemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and its last byte kept out of the call, so a truncated name still ends in
  // a null.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

deviceRule ruleFor(const desktopSettings& s, const std::string& key) {
  auto it = s.Devices.find(key);
  return it == s.Devices.end() ? deviceRule{} : it->second;
}

// A computer that may connect by itself: not blocked, no confirmation pending.
bool selfConnecting(const deviceRule& r) {
  return r.Mode != modeBlocked && !r.Reconfirm;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Removes the key from joining however the handshake ends.
struct joinGuard {
  directNet& d;
  std::string key;
  ~joinGuard() { d.handshakes.leave(key); }
};

}  // namespace

std::string confirmationCode(std::string_view a, std::string_view b) {
  std::string joined = a < b ? std::string(a) + std::string(b) : std::string(b) + std::string(a);
  return digest(joined).substr(0, codeLength);
}

std::unique_ptr<pairingService> pairingService::create(directNet& d, pairingOptions options) {
  std::unique_ptr<pairingService> p(new pairingService(d, std::move(options)));
  d.setQueue([raw = p.get()](connPtr c, const std::string& address, const std::string& key,
                             std::vector<std::string> alternates) {
    raw->queue(std::move(c), address, key, std::move(alternates));
  });
  return p;
}

pairingService::pairingService(directNet& net, pairingOptions options)
    : d(net), options_(std::move(options)) {}

pairingService::~pairingService() {
  // The hook goes first, so that d cannot queue new handshakes through the raw pointer while its
  // running tasks are being ended.
  d.setQueue({});
  d.shutdown();
}

void pairingService::pair(const std::string& address, const std::vector<std::string>& alternates) {
  if (!validIP(address)) {
    d.status.say(tr("请输入有效的 IPv4 地址"));
    return;
  }
  if (contains(d.ownIPs(), address)) {
    d.status.say(tr("请输入另一台电脑的 IPv4 地址"));
    return;
  }
  d.status.say(tr("正在连接，请在两端核对确认码…"));
  queue(nullptr, address, {}, alternates);
}

bool pairingService::pairCandidate(const candidatePtr& c) {
  if (!c || d.paused.load()) return false;
  auto offered = d.candidates();
  if (std::find(offered.begin(), offered.end(), c) == offered.end()) return false;
  std::vector<std::string> alternates;
  if (!c->token.empty())
    for (const auto& other : d.heard.fresh())
      if (alternates.size() < candidateAlternatesMax && other != c && other->token == c->token)
        alternates.push_back(other->ip);
  pair(c->ip, alternates);
  return true;
}

void pairingService::queue(connPtr c, const std::string& address, const std::string& key,
                           std::vector<std::string> alternates) {
  bool accepted = address.empty() && c;
  std::string from = accepted ? hostOf(c->remoteAddr()) : std::string();
  auto admitted = d.handshakes.admit(c, address, from);
  // A refusal recorded nothing, so only the connection is closed here; withdraw could take away
  // the entry of the dial already under way to this address.
  if (!admitted) {
    if (c) c->close();
    return;
  }
  int64_t generation = *admitted;
  bool started = d.spawn(
      "handshake", [this, c, address, key, alternates = std::move(alternates), generation, from]() mutable {
        run(std::move(c), address, key, std::move(alternates), generation, from);
      });
  if (!started) d.handshakes.withdraw(c, address, from);
}

void pairingService::run(connPtr c, const std::string& address, const std::string& key,
                         std::vector<std::string> alternates, int64_t generation, const std::string& from) {
  bool dialFailed = false;
  bool abandoned = false;
  if (!address.empty()) {
    auto timeout = alternates.empty() ? dialLast : dialAlternate;
    try {
      std::string target = address.find(':') == std::string::npos ? address : "[" + address + "]";
      c = options_.dial ? options_.dial(address, timeout) : dialTcp(target, d.tcpPort, timeout);
    } catch (const abortError&) {
    }
    dialFailed = !c;
    // A pause or stop during the dial makes hold refuse the connection. It then skips the
    // handshake but still passes through end, which frees the dialled address.
    if (c) abandoned = !d.handshakes.hold(c, generation);
  }
  bool ok = c && !abandoned && handshake(c, !address.empty(), key);

  // The record goes before the next alternate is queued, so this attempt no longer takes up one of
  // the dial places. The returned epoch differs from generation if stop ran meanwhile, and then
  // there is no retry.
  int64_t now = d.handshakes.end(c, address, from);
  if (ok) return;
  if (c) c->close();

  bool paused = d.paused.load();
  // A failed dial moves on for new pairings too; a failure after connecting moves on only with a
  // known key, so a pairing the user declined does not ask again at the next address. The list
  // shrinks by one each time: A with {B, C}, then B with {C}, then C with none.
  if (now == generation && !paused && !alternates.empty() &&
      (dialFailed || (!key.empty() && retryable(key)))) {
    std::string next = alternates.front();
    // An own address ends the whole chain, even with others behind it.
    if (!contains(d.ownIPs(), next)) {
      alternates.erase(alternates.begin());
      queue(nullptr, next, key, std::move(alternates));
      return;
    }
  }
  if (!address.empty() && key.empty() && !paused)
    d.status.say(tr("配对未完成，请检查对方是否开启同步、地址和 TCP 39482"));
}

bool pairingService::retryable(const std::string& key) const {
  return selfConnecting(ruleFor(*d.settings.get(), key));
}

bool pairingService::handshake(const connPtr& c, bool dialled, const std::string& expected,
                               const std::optional<std::string>& pathAddress) {
  try {
    return exchange(c, dialled, expected, pathAddress);
  } catch (const abortError&) {
    return false;
  }
}

bool pairingService::exchange(const connPtr& c, bool dialled, const std::string& expected,
                              const std::optional<std::string>& pathAddress) {
  std::string remoteIP = hostOf(c->remoteAddr());
  std::string localIP = hostOf(c->localAddr());
  if (remoteIP.empty()) return false;
  std::string path = pathAddress ? *pathAddress : remoteIP;

  // Both early deadlines count from this one moment. If an accepted connection needs 1.5 of its 2
  // seconds for TLS, 6.5 seconds remain for the hellos, not 8.
  auto start = clock::now();
  // Strangers that connect and say nothing must not hold a handshake for long.
  c->setDeadline(start + (dialled ? helloDeadline : tlsDeadline));
  auto tls = tlsConn::handshake(dialled ? *d.client : *d.server, c);
  c->setDeadline(start + helloDeadline);
  std::string key = digest(tls->peerCertificateDer());
  // Meeting the own key means that the connection leads back to this computer; when a key is
  // expected, any other means that a different computer answered.
  if (key == d.id || (!expected.empty() && key != expected)) return false;

  bool ownRequest = dialled && expected.empty();
  std::string name = cleanHostName(options_.hostName ? options_.hostName() : systemHostName());
  std::string tag = tailTag(options_.host ? options_.host->tailscaleID() : std::string());
  writeHello(*tls, helloText(ownRequest, name, tag));
  std::string text = readHello(*tls);

  // The accepting side is also the door for route trials and extra lanes.
  if (!dialled && !pathAddress) {
    // These branch off before the busy check, which would turn away a computer whose session is
    // already running.
    auto f = helloFields(text);
    if (f.size() == 3 && f[0] == "3")
      return options_.router && options_.router->acceptRoute(tls, key, f[1], f[2]);
    if (f.size() == 3 && f[0] == "2" && (f[2] == "0" || f[2] == "1"))
      return options_.lanes && options_.lanes->acceptLane(tls, key, f[1], f[2][0] - '0');
  }
  auto hello = parsePairingHello(text);
  if (!hello) return false;

  node n;
  n.ID = key;
  n.DNSName = hello->name;
  n.DirectIP = path;
  n.TailID = hello->tag;
  n.Embedded = pathAddress.has_value();

  std::shared_ptr<sessionRegistry> sessions = d.sessions();
  if (!sessions) return false;
  // Evaluated inside underRegistry here and again through admit in start, because settings and
  // sessions can change while the user decides.
  auto refusedNow = [&] { return d.busyDirect(n) || blocked(*d.settings.get(), n); };
  if (sessions->underRegistry(refusedNow)) return false;

  bool userRequested = ownRequest || (!dialled && hello->userRequested);
  reservation r = reserve(key, path, dialled, userRequested);
  if (!r.allowed) return false;
  // Set up only after an allowed reservation. A refused one may mean that another handshake holds
  // this key, and leaving would then release that one's entry.
  joinGuard leave{d, key};

  c->setDeadline(clock::now() + confirmDeadline);
  if (!r.trusted) {
    n.Digits = confirmationCode(d.id, key);
    if (!options_.host || !options_.host->confirm(n, [&c] { return c->hungUp(); })) return false;
  }

  // Both sides write before they read, so neither waits for the other to begin. A side that
  // declines closes without sending the byte, which keeps the other from starting a session alone.
  tls->writeAll(&agreementByte, 1);
  if (tls->readU8() != agreementByte) return false;

  if (!n.Embedded && !loopbackIP(localIP) && localIP != "::1")
    n.AdapterKey = connectedAdapter(d.paths(), localIP, path);

  node own;
  own.ID = d.id;
  auto admit = [&] { return !d.paused.load() && !refusedNow(); };
  // Bridged connections are never saved as pairings.
  rememberFn remember = n.Embedded ? rememberFn{} : rememberer(key, dialled, path);
  // Bridged sessions neither select routes nor use lanes.
  std::shared_ptr<routeSelector> router = n.Embedded ? nullptr : options_.router;
  std::shared_ptr<laneOwner> lanes = n.Embedded ? nullptr : options_.lanes;
  // The TLS server verifies the sync-code proof first, so a pairing the user allowed by mistake
  // still learns nothing it could test offline by dialling in.
  auto role = dialled ? helloRole::dialler : helloRole::acceptor;
  return sessions->start(tls, own, n, role, std::move(remember), std::move(router), std::move(lanes), admit);
}

rememberFn pairingService::rememberer(const std::string& key, bool dialled, const std::string& path) const {
  directNet* net = &d;
  // A computer that dialled in is never dialled from here.
  if (!dialled) return [net, key](const node&) { net->remember(key, "-", {}); };
  return [net, key, path](const node& current) {
    std::string address = !current.PathIP.empty()     ? current.PathIP
                          : !current.DirectIP.empty() ? current.DirectIP
                                                      : ip(current);
    std::vector<std::string> alternates{path};
    for (auto f : fields(current.VerifiedIPs)) alternates.emplace_back(f);
    net->remember(key, address, alternates);
  };
}

reservation pairingService::reserve(const std::string& key, const std::string& path, bool dialled,
                                    bool userRequested) {
  deviceRule rule = ruleFor(*d.settings.get(), key);
  clock::time_point now = options_.now ? options_.now() : clock::now();
  // A user's request for a saved computer is not trusted at once but goes through the question,
  // like a new pairing.
  bool trusted = !userRequested && selfConnecting(rule) && d.routes.paired(key);
  return d.handshakes.reserve(key, path, trusted, dialled, userRequested, now);
}

}  // namespace ferrow
