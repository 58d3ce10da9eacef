/*
 * Admits connections into a registry keyed by remote node ID, runs each session as a task, and
 * passes clipboard changes on to the ready ones. accept() adds its own conditions and hands over
 * to launch(); at clean-up the session comes back through unregister(), which may note its
 * computer as lost. The registry is used under regMu_, which also ties a version number to the
 * queueing of its clip. Clip stamps live outside that lock in an atomic that moves by
 * compare-and-swap.
 */
#include "session/hub.h"

#include <algorithm>
#include <chrono>

#include "base/crypto.h"

namespace ferrow {

namespace {
hubParts withParcels(hubParts parts) {
  if (!parts.parcels) parts.parcels = std::make_shared<refuseParcels>();
  return parts;
}
}  // namespace

// Keeps references to the settings, the status board and the paused flag, so all three must
// outlive the hub.
sessionHub::sessionHub(settingsRef& s, statusBoard& board, std::atomic<bool>& pausedFlag, hubParts parts,
                       sessionTimes t)
    : settings(s),
      status(board),
      paused(pausedFlag),
      times(t),
      wallMs([] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
      }),
      parts_(withParcels(std::move(parts))) {}

int64_t sessionHub::stamp() {
  // The clamp keeps a clock at or before the epoch from giving a stamp of zero or less, and one
  // far ahead from reaching stampLimit.
  int64_t now = std::clamp<int64_t>(wallMs(), 1, stampLimit - 1);
  int64_t last = lastStamp_.load();
  int64_t next;
  // With the clock at 1000, a last stamp of 900 gives 1000 and one of 1005 gives 1006. A failed
  // exchange reloads last, so next is worked out again and two threads cannot both claim the same
  // value.
  do {
    next = std::max(now, last + 1);
    // Only a peer's id at the limit leaves no room above it: stay there rather than wrap.
    if (next >= stampLimit) return last;
  } while (!lastStamp_.compare_exchange_weak(last, next));
  return next;
}

void sessionHub::witness(int64_t id) {
  if (id >= stampLimit) return;
  int64_t last = lastStamp_.load();
  // Only ever raises the value: a failed exchange reloads last, and the loop ends once another
  // thread has stored something at least as large.
  while (id > last && !lastStamp_.compare_exchange_weak(last, id)) {
  }
}

sessionHub::~sessionHub() {
  shutdown();
}

void sessionHub::setRouter(std::shared_ptr<routeSelector> r) {
  std::lock_guard lock(routerMu_);
  router_ = std::move(r);
}

// Returns a shared copy, so the selector stays alive for the caller even if setRouter() replaces
// it meanwhile.
std::shared_ptr<routeSelector> sessionHub::router() const {
  std::lock_guard lock(routerMu_);
  return router_;
}

void sessionHub::accept(connPtr c, const node& own, const node& remote, sessionSetup setup) {
  // The tag the same computer sends in a direct pairing hello.
  std::string tag = tailTag(remote.ID);
  setup.router = router();
  launch(std::move(c), own, remote, std::move(setup), [&] {
    // Without this test an empty tag would match each session that has no TailID. The map is read
    // directly because launch() already holds regMu_; find() would lock it a second time.
    if (!tag.empty())
      for (const auto& [id, p] : sessions_)
        if (p->remote.TailID == tag) return false;
    return !paused && !blocked(*settings.get(), remote);
  });
}

peerPtr sessionHub::launch(connPtr c, const node& own, node remote, sessionSetup setup,
                           const std::function<bool()>& admit) {
  std::lock_guard lock(regMu_);
  if (auto old = sessions_.find(remote.ID);
      !closing_ && old != sessions_.end() && old->second->supersedes(times.supersede)) {
    old->second->Close();
    // Erased here to free the ID for the new session. When the old task later calls unregister(),
    // the pointer comparison there keeps it from removing its successor.
    sessions_.erase(old);
  }
  if (closing_ || (admit && !admit()) || sessions_.contains(remote.ID) || sessions_.size() >= sessionsMax) {
    c->close();
    return nullptr;
  }
  auto p = std::make_shared<peer>(*this, std::move(c), std::move(remote), std::move(setup));
  sessions_.emplace(p->remote.ID, p);
  // Spawned while regMu_ is still held: shutdown() sets closing_ under the same lock, so a session
  // is either refused or already started when the tasks are joined. The task's own pointer keeps
  // the peer alive after it leaves the registry.
  tasks_.spawn("session", [p, code = parts_.code, own] { p->run(code, own); });
  return p;
}

announced sessionHub::announce(clip x, const peerPtr& target) {
  std::lock_guard lock(regMu_);
  std::shared_ptr<const desktopSettings> s = settings.get();
  // The target must be the very object registered under its ID, not just one with an equal ID.
  // Returning here leaves version untouched.
  if (target) {
    auto it = sessions_.find(target->remote.ID);
    if (it == sessions_.end() || it->second != target || !target->ready ||
        !allow(*s, direction::send, target->remote))
      return {};
  }
  int64_t v = ++version;
  x.id = x.kind == clipText || x.kind == clipImage ? stamp() : v;
  if (x.kind == clipFiles) {
    status.recentFiles(x.paths);
    x.id = taggedId(v);
  }
  // One record and one digest for every session: no copy of the data, no hashing per session.
  auto shared = shareClip(std::move(x));
  const clip& c = *shared;
  for (const auto& [id, p] : sessions_) {
    if (!p->ready || (target && p != target)) continue;
    // Withdrawals skip the permission check, so an offer made before the settings changed can
    // still be taken back.
    if (c.kind != clipNone && !allow(*s, direction::send, p->remote)) continue;
    // Any clip other than files clears the session's file offer, but only clipNone sends a
    // withdrawal, and only if there was an offer to withdraw.
    clip old = p->setAvailable(c.kind == clipFiles ? c : clip{});
    if (c.kind == clipText || c.kind == clipImage || c.kind == clipFiles)
      p->queue(frameOf(c.kind), c.id, shared, v);
    else if (c.kind == clipNone && old.id > 0)
      p->queue(kindWithdrawal, old.id);
  }
  return {v, c.id};
}

std::vector<peerPtr> sessionHub::live() {
  std::lock_guard lock(regMu_);
  std::vector<peerPtr> out;
  for (const auto& [id, p] : sessions_)
    if (p->ready) out.push_back(p);
  return out;
}

void sessionHub::stopPeers() {
  std::lock_guard lock(regMu_);
  for (const auto& [id, p] : sessions_) p->Close();
}

void sessionHub::probe() {
  std::lock_guard lock(regMu_);
  for (const auto& [id, p] : sessions_)
    if (p->ready) p->queue(kindKeepAlive, 0);
}

void sessionHub::dropTail() {
  closeWhere([](const peer& p) { return p.remote.DirectIP.empty(); });
}

// Closing leaves the entry in the map, so the loop's iterators stay valid; the session's own
// clean-up removes it through unregister().
void sessionHub::closeWhere(const std::function<bool(const peer&)>& drop) {
  std::lock_guard lock(regMu_);
  for (const auto& [id, p] : sessions_)
    if (drop(*p)) p->Close();
}

void sessionHub::shutdown() {
  {
    // The lock is released before the join below: ending sessions need regMu_ in unregister(), and
    // holding it while waiting for them would deadlock.
    std::lock_guard lock(regMu_);
    closing_ = true;
    for (const auto& [id, p] : sessions_) p->Close();
  }
  // A reader waiting for room in the event queue would otherwise wait for a tick that never comes.
  events.close();
  tasks_.close();
  tasks_.join();
}

peerPtr sessionHub::find(const std::string& id) {
  std::lock_guard lock(regMu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::size_t sessionHub::count() {
  std::lock_guard lock(regMu_);
  return sessions_.size();
}

bool sessionHub::underLock(const std::function<bool()>& check) {
  std::lock_guard lock(regMu_);
  return check();
}

// Takes no lock itself; the caller must already hold regMu_, as inside underLock() or an admit
// callback.
std::vector<std::string> sessionHub::idsLocked() const {
  std::vector<std::string> ids;
  for (const auto& [id, p] : sessions_) ids.push_back(id);
  return ids;
}

node sessionHub::current(const std::string& id, const node& fallback) {
  std::lock_guard lock(regMu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? fallback : it->second->remote;
}

bool sessionHub::reoffer(const peerPtr& p, int64_t v, const clip& x) {
  std::lock_guard lock(regMu_);
  auto it = sessions_.find(p->remote.ID);
  // announce() raises version under this same lock, so no newer clip can be announced between this
  // test and the queueing below.
  if (it == sessions_.end() || it->second != p || !p->ready.load() || version.load() != v) return false;
  if (x.kind == clipFiles) p->setAvailable(x);
  return p->queue(frameOf(x.kind), x.id, std::make_shared<const clip>(x), v);
}

// A tailnet node with ID "tail-1" gives tailTag("tail-1"), and a direct session carrying that tag
// in TailID gives the same key. A direct node without a tag falls back to its own ID.
std::string computerKey(const node& n) {
  if (n.DirectIP.empty()) return tailTag(n.ID);
  return n.TailID.empty() ? n.ID : n.TailID;
}

std::vector<node> sessionHub::unreachable() {
  std::lock_guard lock(regMu_);
  std::vector<node> out;
  for (const auto& [key, lost] : lost_) {
    const std::string& k = key;
    // One still in its hello is no way to reach it yet.
    bool back = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) {
      return s.second->ready && computerKey(s.second->remote) == k;
    });
    if (!back) out.push_back(lost.first);
  }
  return out;
}

void sessionHub::found(const peer& p) {
  std::lock_guard lock(regMu_);
  lost_.erase(computerKey(p.remote));
}

void sessionHub::unregister(const peer* p, bool lost) {
  std::lock_guard lock(regMu_);
  auto it = sessions_.find(p->remote.ID);
  // A superseded session finds its successor or nothing under its ID, and must neither erase that
  // entry nor be recorded as lost.
  if (it == sessions_.end() || it->second.get() != p) return;
  sessions_.erase(it);
  if (!lost) return;
  // Bounded like the registry: the computer lost longest ago is forgotten first.
  if (lost_.size() >= sessionsMax && !lost_.contains(computerKey(p->remote)))
    lost_.erase(std::min_element(lost_.begin(), lost_.end(), [](const auto& a, const auto& b) {
      return a.second.second < b.second.second;
    }));
  // A computer lost again overwrites its entry with the newer node and time, which is why the
  // check above evicts nothing for a known key.
  lost_[computerKey(p->remote)] = {p->remote, clock::now()};
}

}  // namespace ferrow
