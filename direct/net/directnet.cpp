/*
 * Builds the direct networking record, shares its sockets and hooks between tasks, and ends it.
 * newDirect goes through identity, TLS contexts, discovery token and trust store in that order and
 * returns at the first failure, naming the part and the file. The accessors lock one mutex, copy a
 * shared pointer or a port, and release it, so callers use the copy without a lock. Shutdown sets
 * the closing flag before it closes sockets, and joins the tasks last.
 */
#include "direct/net/directnet.h"

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/files.h"
#include "core/locale.h"

namespace ferrow {

bool busyDirect(const node& n, std::span<const std::string> registryKeys) {
  for (const auto& key : registryKeys) {
    if (key == n.ID) return true;
    // Without the empty-key check, an empty registry key would match a node whose TailID is the
    // digest of the bare prefix.
    if (!key.empty() && !n.TailID.empty() && tailTag(key) == n.TailID) return true;
  }
  return false;
}

directNet::directNet(settingsRef& s, statusBoard& b, std::atomic<bool>& p)
    : settings(s), status(b), paused(p) {}

directNet::~directNet() {
  shutdown();
}

void directNet::remember(const std::string& key, const std::string& address,
                         const std::vector<std::string>& alternates) {
  // While paused the pairing is dropped altogether, from memory as well as from the file.
  if (paused.load()) return;
  // The in-memory pairing stands even when the file cannot be written: it works until the end of
  // this run.
  if (!routes.remember(key, address, alternates, pins, group))
    status.say(tr("无法保存配对，重启后需要重新确认"));
}

bool directNet::busyDirect(const node& n) const {
  // The copy is taken and hooksMu_ released before the registry is called. Without a registry no
  // computer counts as busy.
  auto v = sessions();
  if (!v) return false;
  auto keys = v->keysLocked();
  return ferrow::busyDirect(n, keys);
}

void directNet::stop() {
  handshakes.stop();
  {
    std::lock_guard lock(socketsMu_);
    if (listener_) listener_->close();
    // Resetting after the close lets the next listen see the socket as missing; a task still
    // holding a copy keeps a valid but closed object.
    listener_.reset();
    if (udp_) udp_->close();
    udp_.reset();
  }
  heard.stop();
}

std::optional<uint16_t> directNet::openTcpPort() const {
  std::lock_guard lock(socketsMu_);
  return listener_ ? std::optional(listener_->port()) : std::nullopt;
}

std::optional<uint16_t> directNet::openUdpPort() const {
  std::lock_guard lock(socketsMu_);
  return udp_ ? std::optional(udp_->port()) : std::nullopt;
}

std::shared_ptr<udpSocket> directNet::udpNow() const {
  std::lock_guard lock(socketsMu_);
  return udp_;
}

void directNet::queue(connPtr c, const std::string& address, const std::string& key,
                      std::vector<std::string> alternates) {
  // The hook is copied out and called unlocked, so it may itself call setQueue or sessions without
  // deadlock on hooksMu_.
  queueFn q;
  {
    std::lock_guard lock(hooksMu_);
    q = queue_;
  }
  if (q) {
    q(std::move(c), address, key, std::move(alternates));
  } else if (c) {
    c->close();
  }
}

void directNet::setQueue(queueFn q) {
  std::lock_guard lock(hooksMu_);
  queue_ = std::move(q);
}

void directNet::setSessions(std::shared_ptr<sessionRegistry> r) {
  std::lock_guard lock(hooksMu_);
  sessions_ = std::move(r);
}

std::shared_ptr<sessionRegistry> directNet::sessions() const {
  std::lock_guard lock(hooksMu_);
  return sessions_;
}

bool directNet::closing() const {
  std::lock_guard lock(tasksMu_);
  return closing_;
}

bool directNet::spawn(std::string name, std::function<void()> body) {
  if (closing()) return false;
  return tasks_.spawn(std::move(name), std::move(body));
}

void directNet::shutdown() {
  {
    std::lock_guard lock(tasksMu_);
    // Set under tasksMu_ so that a loop between its check and its sleep cannot miss the wake-up.
    // The lock is released before stop, which takes socketsMu_, because the lock order puts that
    // one first.
    closing_ = true;
  }
  wake_.notify_all();
  // Closing the sockets and pending connections ends the accept, receive and handshake tasks.
  stop();
  tasks_.close();
  tasks_.join();
}

// 4 characters of magic and 64 of token give the 68 bytes that receive looks for.
std::string directNet::beaconBytes() const {
  return std::string(beaconMagic) + beaconID;
}

// A failed interface listing gives an empty list, the same as a computer without usable addresses.
std::vector<localPath> directNet::paths() const {
  auto ifaces = interfaces();
  return ifaces ? localPaths(*ifaces) : std::vector<localPath>{};
}

std::vector<std::string> directNet::ownIPs() const {
  auto ifaces = interfaces();
  return ifaces ? localIPs(*ifaces) : std::vector<std::string>{};
}

directMade newDirect(const std::filesystem::path& folder, std::string_view code, settingsRef& settings,
                     statusBoard& status, std::atomic<bool>& paused) {
  const std::string identityPath = (folder / identityFile).string();
  auto fail = [](directPart part, error cause) { return directMade{nullptr, part, std::move(cause)}; };
  auto me = identity(identityPath);
  if (!me) return fail(directPart::identity, error::wrap(identityPath, me.err()));
  auto client = tlsContext::create(tlsRole::client, me->cert.get(), me->key.get());
  if (!client) return fail(directPart::encryption, error::wrap(identityPath, client.err()));
  auto server = tlsContext::create(tlsRole::server, me->cert.get(), me->key.get());
  if (!server) return fail(directPart::encryption, error::wrap(identityPath, server.err()));
  unsigned char token[32];
  try {
    secureRandom(token, sizeof token);
  } catch (const abortError& e) {
    return fail(directPart::encryption, error::wrap(identityPath, e.err()));
  }
  auto d = std::make_unique<directNet>(settings, status, paused);
  // Moved only now, because both contexts were built from pointers into me; from here on the
  // certificate is read through d->cert.
  d->cert = std::move(*me);
  d->client = std::move(*client);
  d->server = std::move(*server);
  d->id = digest(d->cert.der);
  d->beaconID = digest(std::string_view(reinterpret_cast<const char*>(token), sizeof token));
  d->pins = (folder / trustFile).string();
  d->group = groupLine(code);
  auto text = readFile(d->pins, trustFileMax);
  if (!text) {
    if (!text.err().is(ENOENT)) return fail(directPart::pairings, error::wrap(d->pins, text.err()));
    // On success failed keeps its default, identity, so callers must test net first.
    return {std::move(d)};
  }
  auto store = parseTrust(*text, d->group);
  d->routes.load(std::move(store.saved), std::move(store.routes));
  return {std::move(d)};
}

}  // namespace ferrow
