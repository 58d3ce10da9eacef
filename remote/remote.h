#pragma once
// Remote access: the bridge program run in "--session" mode, its notices on the status line and
// in the panel, and the relayed connection it hands over, which becomes an ordinary device
// handshake. Everything here runs on the main thread except the reader and bridge tasks.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/process.h"
#include "base/queue.h"
#include "base/tasks.h"
#include "core/status.h"
#include "platform/desktop.h"
#include "remote/notice.h"
#include "session/hub.h"

namespace ferrow {

inline constexpr std::size_t sessionEvents = 8;
inline constexpr auto relayConnect = std::chrono::seconds(3);
// How long the bridge may take to log its node out and end before it is killed.
inline constexpr auto bridgeExit = std::chrono::seconds(12);

// One running bridge.
struct remoteSession {
  std::unique_ptr<childProcess> child;
  boundedQueue<sessionNotice> events{sessionEvents};  // closed when the bridge ended or was stopped
  sessionNotice current;
  std::atomic<bool> stopped{false};
  taskGroup tasks;  // the reader and the bridge tasks
};

// What remote access asks of the app: whether the direct-network service exists, and its device
// handshake on a relayed connection (client: take the TLS client role; ip: the peer's overlay
// address), true when it became a session. The handshake runs on a bridge task.
class remoteHost {
 public:
  virtual ~remoteHost() = default;
  virtual bool directReady() = 0;
  virtual bool handshake(const connPtr& c, bool client, const std::string& ip) = 0;
};

// The app's remote access: at most one session, and the records it works with.
struct remoteAccess {
  remoteAccess(desktop& d, statusBoard& s, sessionHub& h, const std::atomic<bool>& p, remoteHost& app)
      : desk(d), status(s), sessions(h), paused(p), host(app) {}
  ~remoteAccess();  // stops the session and waits for every bridge to end
  remoteAccess(const remoteAccess&) = delete;
  remoteAccess& operator=(const remoteAccess&) = delete;

  desktop& desk;
  statusBoard& status;
  sessionHub& sessions;
  const std::atomic<bool>& paused;
  remoteHost& host;
  // The bridge; empty: "FerrowNetwork" beside the app's own executable.
  std::filesystem::path program;
  // The node daemon the bridge runs; empty: looked up as findDaemon does on the app's PATH.
  std::filesystem::path tailscaled;
  std::string loginHost{defaultLoginHost};

  std::shared_ptr<remoteSession> current;
  // Why the last session ended by itself, as the bridge said; shown by the panel until a new start.
  std::string ended;
  std::vector<std::shared_ptr<remoteSession>> ending;  // stopped, bridge still winding down
};

// Starts the bridge with the daemon found; an error when either cannot be found or started.
result<void> startSession(remoteAccess& r);
// Stops the current session, and the peer sessions that ran through its node.
void stopSession(remoteAccess& r);
// Takes every waiting notice: opens a sign-in page once, says a changed state.
void sessionTick(remoteAccess& r);
// The user's entry point: the "内置 Tailscale" button.
void remotePanel(remoteAccess& r);
// Takes over a relayed connection announced by a "socket" notice.
void bridge(remoteSession& s, remoteAccess& r, const sessionNotice& n);

}  // namespace ferrow
