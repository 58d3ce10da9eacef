#pragma once
// Direct networking of an app instance: its identity and TLS contexts, the ports and sockets of
// the discovery loop and the tasks that serve them, and the records that discovery, pairing and
// route selection each keep behind their own lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/tasks.h"
#include "base/tcp.h"
#include "base/tls.h"
#include "core/node.h"
#include "core/settings.h"
#include "core/status.h"
#include "direct/discovery/table.h"
#include "direct/identity/identity.h"
#include "direct/identity/trust.h"
#include "direct/net/adapters.h"
#include "direct/net/candidate.h"
#include "direct/net/netwatch.h"
#include "direct/net/udp.h"
#include "direct/pairing/book.h"
#include "direct/route/book.h"
#include "wire/hello.h"

namespace ferrow {

// The session layer's, which sits above.
class routeSelector;
class laneOwner;

// What every discovery beacon starts with.
inline constexpr std::string_view beaconMagic = "QM4 ";

// TCP: pairing and direct connections; UDP: discovery beacons.
inline constexpr uint16_t directPort = 39482;

// A session with a computer is handed over to the LAN at most this often.
inline constexpr auto handOverEvery = std::chrono::seconds(60);

// Run by the session once it is established, with its current description of the other computer
// (route selection may have filled PathIP and VerifiedIPs by then).
using rememberFn = std::function<void(const node& current)>;

// The live-session registry as direct networking and the handshake see it. The session layer sits
// above and implements it (hubRegistry).
class sessionRegistry {
 public:
  virtual ~sessionRegistry() = default;
  // Whether a session, ready or not, is registered under id. Takes the registry lock: never call
  // it with a lock of directNet or of its records held.
  virtual bool hasSession(const std::string& id) = 0;
  // The remote nodes of the ready sessions. Takes the registry lock, as above.
  virtual std::vector<node> liveNodes() = 0;
  // The registry's keys, for a caller that already holds the registry lock; takes no lock.
  virtual std::vector<std::string> keysLocked() = 0;
  // Runs check with the registry lock held and returns its result.
  virtual bool underRegistry(const std::function<bool()>& check) = 0;
  // Under the registry lock: unless admit (run under that lock) refuses, a session is registered
  // under remote.ID, or the registry is full, registers a session on c for remote, with own as
  // the own node, role as its side of the connection hello, remember to run once it is
  // established, router (may be null) as its route selector and lanes (may be null) as the owner
  // of its lanes, and starts its task. True when started; otherwise c is closed.
  virtual bool start(connPtr c, const node& own, node remote, helloRole role, rememberFn remember,
                     std::shared_ptr<routeSelector> router, std::shared_ptr<laneOwner> lanes,
                     const std::function<bool()>& admit) = 0;
  // Closes every session whose connection leaves from the local address ip. Takes the registry
  // lock, like hasSession.
  virtual void dropVia(const std::string& ip) = 0;
  // Makes every ready session write at once, so that a dead link shows. Takes the registry lock.
  virtual void probe() = 0;
  // Ends the ready session with the computer of this discovery token when its stream runs off the
  // LAN and it has nothing queued and no transfer running; true when it ended one. Takes the
  // registry lock.
  virtual bool handOver(const std::string& token) = 0;
};

// Starts a handshake: for an accepted connection (address empty), or for an address to dial with
// the expected device key (empty for a new pairing) and the alternates to try after it. Installed
// by the pairing handshake; it owns c from the call on.
using queueFn = std::function<void(connPtr c, const std::string& address, const std::string& key,
                                   std::vector<std::string> alternates)>;

// Connects to address (dotted IPv4) within timeout; throws abortError.
using dialFn = std::function<connPtr(const std::string& address, std::chrono::milliseconds timeout)>;

// True when a registry key is n's device key, or is a Tailscale node id whose tag
// digest("QM4/ts/" + key) is n's TailID (the computer is already connected over Tailscale).
bool busyDirect(const node& n, std::span<const std::string> registryKeys);

class directNet {
 public:
  directNet(settingsRef& settings, statusBoard& status, std::atomic<bool>& paused);
  ~directNet();  // shutdown()
  directNet(const directNet&) = delete;
  directNet& operator=(const directNet&) = delete;

  // Of the app instance.
  settingsRef& settings;
  statusBoard& status;
  std::atomic<bool>& paused;

  // Set before start(): the standard values, or free ports, a short pass and chosen interfaces
  // for tests. passEvery is the time between loop passes; interfaces lists the local addresses
  // for beacons, announcements, paths and own addresses.
  uint16_t tcpPort = directPort;
  uint16_t udpPort = directPort;
  clock::duration passEvery = std::chrono::seconds(4);
  std::function<result<std::vector<ifaceAddr>>()> interfaces = systemInterfaces;

  // Each record of this block keeps its own lock behind its methods. Lock order: neither these
  // locks nor directNet's own are held across network I/O, a dialog or a file read (the route
  // book's trust-store write excepted), or while taking the live-session registry lock: copy what
  // is needed, release, then take the registry lock. The candidate table takes the route book's
  // lock under its own; the route book's lock is taken last; the handshake book's is taken alone.
  handshakeBook handshakes{paused};      // the handshakes running now
  routeBook routes;                      // paired computers' addresses and alternates, open route attempts
  candidateTable heard{routes, paused};  // computers heard by discovery and the VPN tools
  deviceIdentity cert;                   // own identity; set by newDirect, read-only afterwards
  // TLS with the own identity, both roles, for the handshake, route trials and lanes; set by
  // newDirect, read-only afterwards.
  std::shared_ptr<const tlsContext> client, server;
  std::string id;        // own device key; set by newDirect
  std::string pins;      // path of the trust store; set by newDirect
  std::string beaconID;  // own discovery token, new every start; set by newDirect
  std::string group;     // first line of the trust store; set by newDirect

  // Records a successful pairing and rewrites the trust store; nothing while sync is paused.
  void remember(const std::string& key, const std::string& address,
                const std::vector<std::string>& alternates);
  // busyDirect over the registry's keys; for a caller that holds the registry lock.
  bool busyDirect(const node& n) const;
  // Sync paused: closes the sockets and pending connections, forgets candidates and members. The
  // next loop pass after sync resumes opens new sockets.
  void stop();

  // The port of the open TCP listener, and of the open UDP socket; nullopt while none is open.
  std::optional<uint16_t> openTcpPort() const;
  std::optional<uint16_t> openUdpPort() const;

  // Opens the TCP listener and the UDP socket where missing, each with its task; true when the
  // UDP socket exists.
  bool listen();
  // One broadcast beacon per eligible local subnet.
  void beacon();
  // Reads datagrams from s until it is closed, feeding every 68-byte one to discover.
  void receive(const std::shared_ptr<udpSocket>& s);
  // Updates the candidate table from one datagram and its sender's dotted address.
  void discover(std::string_view address, std::string_view datagram);
  // The list offered for pairing: one entry per computer, none with a live session.
  std::vector<candidatePtr> candidates();
  // Dials the paired computers that have no session and may connect by themselves.
  void reconnect();
  // Acts on a change of the own adapters or a wake at once: ends the sessions on addresses that
  // are gone, probes every session after a wake, beacons when something came up or woke, and
  // redials what has no session.
  void networkChanged(const netChange& change);

  // The periodic loop body: a pass every passEvery until shutdown.
  void loop();
  // Runs loop on a task of its own.
  void start();
  // Ends the loop and every task of this record and closes its sockets; idempotent. The record
  // stays usable for reading. Not from one of its own tasks.
  void shutdown();

  // Hands a connection or an address to the installed handshake; without one an accepted
  // connection is closed.
  void queue(connPtr c, const std::string& address, const std::string& key,
             std::vector<std::string> alternates);
  void setQueue(queueFn q);
  // Set once before start(); direct networking's own tests run it without sessions (null).
  void setSessions(std::shared_ptr<sessionRegistry> r);
  std::shared_ptr<sessionRegistry> sessions() const;

  // Starts body on a task that shutdown joins; false (body not run) once shutdown began.
  bool spawn(std::string name, std::function<void()> body);

  // beaconMagic + beaconID.
  std::string beaconBytes() const;
  // localPaths and localIPs of this record's interfaces.
  std::vector<localPath> paths() const;
  std::vector<std::string> ownIPs() const;

 private:
  std::shared_ptr<udpSocket> udpNow() const;
  void moveToLAN(const std::string& token);
  void acceptTask(const std::shared_ptr<tcpListener>& l);
  void receiveTask(const std::shared_ptr<udpSocket>& s);
  void watchTask();
  bool closing() const;

  mutable std::mutex hooksMu_;  // guards the installed hooks; never held while calling them
  queueFn queue_;
  std::shared_ptr<sessionRegistry> sessions_;

  // Guards the sockets; taken before tasksMu_, never after it.
  mutable std::mutex socketsMu_;
  std::shared_ptr<tcpListener> listener_;  // the TCP listener, or none
  std::shared_ptr<udpSocket> udp_;         // the UDP socket, or none
  // The ports found taken at the last listen (1 TCP, 2 UDP), so that each change is said once.
  std::atomic<int> portTrouble_{0};

  // Guards closing_ and started_; taken after socketsMu_, never before it.
  mutable std::mutex tasksMu_;
  std::condition_variable wake_;  // ends the loop's sleep at shutdown
  bool closing_ = false;
  bool started_ = false;
  // By discovery token: when a session with that computer was last handed over to the LAN;
  // guarded by tasksMu_.
  std::map<std::string, clock::time_point> handedOver_;
  taskGroup tasks_;
};

// What of direct networking's start failed.
enum class directPart {
  identity,    // the identity file
  pairings,    // the trust store
  encryption,  // TLS with the identity, or the discovery token
};

// The record, or what failed: cause's text is the path of the file concerned, its own cause wrapped.
struct directMade {
  std::unique_ptr<directNet> net;  // null on failure
  directPart failed = directPart::identity;
  error cause;
};

// Loads or creates the identity in folder, builds the TLS contexts with it, makes a new discovery
// token, and reads the trust store under the sync code. A missing trust store is an empty one;
// any other read error fails.
directMade newDirect(const std::filesystem::path& folder, std::string_view code, settingsRef& settings,
                     statusBoard& status, std::atomic<bool>& paused);

}  // namespace ferrow
