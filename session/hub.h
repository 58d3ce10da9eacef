#pragma once
// The sessions of one app instance: the live-session registry, the version counter, the event
// queue, the transport entries that create sessions, and the parts later layers give it when it
// is made.
// Every task a hub starts is joined by shutdown(), so nothing outlives the instance.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/queue.h"
#include "base/tasks.h"
#include "core/node.h"
#include "core/settings.h"
#include "core/status.h"
#include "session/parcels.h"
#include "session/peer.h"
#include "wire/frame.h"
#include "wire/listing.h"

namespace ferrow {

inline constexpr std::size_t eventMax = 32;
inline constexpr std::size_t sessionsMax = 64;

// Session timings. The defaults are the protocol's; tests shorten them.
struct sessionTimes {
  clock::duration hello = std::chrono::seconds(16);      // whole hello, on the bare connection
  clock::duration keepAlive = std::chrono::seconds(9);   // writer's keep-alive period
  clock::duration readIdle = std::chrono::seconds(90);   // each single read of the frame stream
  clock::duration writeIdle = std::chrono::seconds(60);  // each single write of the frame stream
  // A session ready this long gives way to a new connection from the same computer.
  clock::duration supersede = std::chrono::seconds(3);
};

// File streams and listings, from the file layer. Without them a paste request is answered with
// files unavailable, a listing request with an empty listing, and pull() refuses to start.
struct fileHooks {
  // Sends the file stream (kindFileStream) for paste request id, or kindFilesUnavailable.
  std::function<void(conn& w, int64_t id, const std::vector<std::string>& paths, const noteFn& note,
                     const progressFn& progress)>
      writeFiles;
  // Receives the body of a file stream (kindFileStream) into dest, right after its header.
  std::function<void(conn& r, const std::string& dest, const noteFn& note, const progressFn& progress)>
      receiveFiles;
  // Writes the listing reply (kindListingReply) for id; offer is clipNone when nothing may be listed.
  std::function<void(conn& w, int64_t id, const clip& offer)> writeListing;
};

// What a hub is made with.
struct hubParts {
  std::string code;  // the sync code every hello proves
  // The confirmation for computers of another overlay account; without one they are refused.
  std::function<bool(const node&)> ask;
  fileHooks files;
  std::shared_ptr<parcelHandler> parcels;  // null: parcels are refused
};

// Stamps of texts and images stay below this, so that none ever carries the file-offer tag in its
// upper half: far beyond any clock, so only a faulty peer's id reaches it.
inline constexpr int64_t stampLimit = taggedId(0);

// What broadcastTo did with a change: its version, and the id its clip went out with.
struct announced {
  int64_t version = 0;  // 0 when nothing was done
  int64_t id = 0;
};

// The computer a node names, the same whichever transport its session came by: a direct session
// carries the tag of the computer's Tailscale node when it has one.
std::string computerKey(const node& n);

class sessionHub {
 public:
  sessionHub(settingsRef& settings, statusBoard& status, std::atomic<bool>& paused, hubParts parts,
             sessionTimes times = {});
  ~sessionHub();  // shutdown()
  sessionHub(const sessionHub&) = delete;
  sessionHub& operator=(const sessionHub&) = delete;

  settingsRef& settings;
  statusBoard& status;
  std::atomic<bool>& paused;
  const sessionTimes times;

  std::atomic<int64_t> version{0};
  // Milliseconds since the epoch, the base of clip stamps.
  std::function<int64_t()> wallMs;
  // Received clips for the main tick; a full queue makes session readers wait.
  boundedQueue<event> events{eventMax};

  // Route selection for the sessions accept() makes; set late, as it exists only while direct
  // networking runs. Null: none.
  void setRouter(std::shared_ptr<routeSelector> router);

  // Registers a session for a connection through the system Tailscale and starts it, or closes the
  // connection: when the same computer is connected directly, sync is paused, the computer is
  // blocked, it already has a session, or the registry is full.
  // setup carries the hello's role and its observer; its router is the hub's.
  void accept(connPtr c, const node& own, const node& remote, sessionSetup setup = {});
  // The common entry of all transports: under the registry lock, unless admit refuses (it runs
  // under that lock and may ask idsLocked), the ID is taken or the registry is full,
  // registers a new session and starts its task. Returns it, or null after closing c.
  // A session of the same ID that has been ready for times.supersede is closed and replaced
  // first: the computer dials although it has it, so it found it dead (its adapter went, it slept
  // or restarted), which this side would learn only at the kernel's limit. A younger one is the
  // other half of both computers dialling at once, and stays.
  peerPtr launch(connPtr c, const node& own, node remote, sessionSetup setup,
                 const std::function<bool()>& admit = nullptr);

  // Announces a clipboard change to the ready sessions (or only to target): gives it the next
  // version, which it returns; 0 when target is not a ready session this computer may send to.
  // A clipNone clip withdraws this computer's file offers.
  int64_t broadcastTo(clip x, const peerPtr& target = nullptr) {
    return announce(std::move(x), target).version;
  }
  // The same, telling the id too: for texts and images a new stamp, for files the tagged version.
  announced announce(clip x, const peerPtr& target = nullptr);
  // Clip stamps: a hybrid logical clock, so that after any exchange later copies carry larger ids
  // on every computer, and one that restarted starts near the time instead of from 1.
  // A new stamp: the time, or one above the last stamp made or seen when that is later.
  int64_t stamp();
  // A stamp received from a computer that orders by them: later stamps made here exceed it.
  void witness(int64_t id);
  // The last stamp made or seen.
  int64_t lastStamp() const { return lastStamp_.load(); }
  // The ready sessions, in no particular order.
  std::vector<peerPtr> live();
  // Marks every registered session not ready and closes it.
  void stopPeers();
  // Has every ready session write a keep-alive now, rather than at its next period.
  void probe();
  // Closes every session through the system Tailscale (remote with an empty DirectIP).
  void dropTail();
  // Closes every registered session that drop picks; drop runs under the registry lock.
  void closeWhere(const std::function<bool(const peer&)>& drop);
  // Refuses new sessions, closes every session and joins all their tasks. Idempotent.
  void shutdown();

  // The registry as other layers see it.
  peerPtr find(const std::string& id);
  std::size_t count();
  // Runs check under the registry lock, so that what it decides holds until the lock is released.
  // Inside check only idsLocked may be asked.
  bool underLock(const std::function<bool()>& check);
  std::vector<std::string> idsLocked() const;
  // The node of the session registered under id as it stands now (route selection may have moved
  // it), else fallback.
  node current(const std::string& id, const node& fallback);
  // Offers a clip again on p (files, or a text or image with the stamp it first went out with)
  // when p is still the registered, ready session and version is still the newest; false otherwise
  // or when its queue is full (which closes it).
  bool reoffer(const peerPtr& p, int64_t version, const clip& x);
  // The computers whose last session ended by a fault or a cut once it was ready, while sync ran,
  // and that have no ready session now: what is copied meanwhile is owed to them when they return.
  std::vector<node> unreachable();
  // Called by a session when it turns ready, and at its clean-up; lost: it ended by a fault.
  void found(const peer& p);
  void unregister(const peer* p, bool lost = false);

  // For sessions: the parts, taken once per session.
  const std::function<bool(const node&)>& ask() const { return parts_.ask; }
  const fileHooks& files() const { return parts_.files; }
  const std::shared_ptr<parcelHandler>& parcels() const { return parts_.parcels; }
  std::shared_ptr<routeSelector> router() const;

 private:
  // The live-session registry: sessions by the ID of their remote node, ready or not, from
  // creation until clean-up. Lock order: regMu_ before any session's `mu_`, never the other way.
  std::mutex regMu_;
  std::map<std::string, peerPtr> sessions_;  // guarded by regMu_
  // unreachable(): by computerKey, the node and when its session was lost; guarded by regMu_.
  std::map<std::string, std::pair<node, clock::time_point>> lost_;

  const hubParts parts_;         // parcels never null
  mutable std::mutex routerMu_;  // guards router_; never held while calling it
  std::shared_ptr<routeSelector> router_;

  bool closing_ = false;  // guarded by regMu_
  std::atomic<int64_t> lastStamp_{0};

  taskGroup tasks_;  // its lock is taken inside regMu_ when starting a session
};

}  // namespace ferrow
