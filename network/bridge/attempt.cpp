/*
 * Runs one attempt from binding to the node until its end is reported. connect() obtains a tailnet
 * connection to the selected peer, by dialling again and again or by listening for a limited time,
 * and hands it to relay(). relay() announces a loopback port with a token, waits for the app to
 * present it, and copies both ways on two threads. The attempt's context cuts every stage short.
 */
#include "network/bridge/attempt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "network/bridge/snapshot.h"
#include "network/io/carry.h"

namespace ferrow::bridge {

using namespace embedded;

namespace {
// Goes through all bytes instead of stopping at the first difference, so the time taken does not
// depend on where a wrong token departs from the right one.
bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

outcome<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t at = 0;
  while (at < n) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from at until n bytes are there.
    ssize_t r = ::getrandom(out.data() + at, n - at, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure{std::strerror(errno)};
    at += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace

outcome<> relay(const context& ctx, connection tailnet, const std::string& peerIP, bool client,
                noticeWriter& out) {
  auto listener = listenLoopback(0);
  if (!listener) return listener.error();
  auto token = randomBytes(tokenSize);
  if (!token) return token.error();
  auto deadline = clock::now() + tokenWait;
  notice n{"socket"};
  n.IP = peerIP;
  n.Token = lowerHex(token.value());
  n.Port = localPort(listener->get());
  n.Client = client;
  out.emit(n);

  connection local;
  for (;;) {
    auto c = acceptNext(listener->get(), ctx, deadline);
    if (!c) return c.error();
    std::string got;
    // A connection gets one second but never more than is left of the shared eight: one accepted
    // after 7.5 seconds has half a second. After a wrong or late token the loop accepts the next.
    auto until = std::min(deadline, clock::now() + tokenRead);
    if (readExactly(c.value(), tokenSize, got, ctx, until) && sameBytes(got, token.value())) {
      local = std::move(c.value());
      break;
    }
  }
  // Nobody else gets in once the app has.
  listener->reset();

  // Both copies stop when ctx is cancelled or the relay ends (stop).
  context stop = ctx.child();
  std::mutex m;
  int eofs = 0;
  bool failed = false;
  waker wake;
  auto copy = [&](connection& from, connection& to) {
    carried e = carryOneWay(from, to, stop);
    {
      std::lock_guard lock(m);
      if (e == carried::eof)
        ++eofs;
      else
        failed = true;
    }
    wake.notify();
  };
  std::jthread tailnetToLocal(copy, std::ref(tailnet), std::ref(local));
  std::jthread localToTailnet(copy, std::ref(local), std::ref(tailnet));
  auto cancelled = ctx.onCancel([&] { wake.notify(); });
  for (;;) {
    // The count is taken before the state is checked, so a notify that falls between the check and
    // the wait shows as a change from seen.
    uint64_t seen = wake.count();
    {
      std::lock_guard lock(m);
      if (eofs == 2 || failed) break;
    }
    if (ctx.cancelled()) break;
    wake.waitUntil(seen, clock::now() + std::chrono::hours(1));
  }
  // Stops the copy that may still be running. Both threads must be joined before return, since
  // they use the connections, the mutex and the waker of this frame.
  stop.cancel();
  tailnetToLocal.join();
  localToTailnet.join();
  return done{};
}

void connect(attempt& a, overlayNode* server, const nodeSettings& settings, rendezvous<attempt*>& ends,
             noticeWriter& out) {
  const context& ctx = a.ctx;
  const Peer want = a.dev.peer;
  // Reads only the attempt's fixed copy of the device and its context: safe from any task.
  auto allowed = [&ctx, want](const std::string& id, int64_t user) {
    return !ctx.cancelled() && Peer{id, user} == want;
  };
  auto t = Bind(server, settings, allowed, ctx);
  std::optional<connection> conn;
  if (t && a.client) {
    while (!ctx.cancelled()) {
      auto c = t->Dial(ctx.within(dialTry), want.ID, want.User);
      if (c) {
        conn = std::move(c.value());
        break;
      }
      if (!ctx.sleep(dialPause)) break;
    }
  } else if (t) {
    auto l = Listen(t.value());
    if (!l && !ctx.cancelled()) {
      a.need = l.error().need;
      a.reason = a.need.empty() ? noListen : oldDaemon;
    } else if (l) {
      context open = ctx.within(a.listenLimit);
      while (!open.cancelled()) {
        auto c = l->Accept(open);
        // A connection from another node or user is dropped, and the wait goes on within the same
        // limit.
        if (c && c->peer == want) {
          conn = std::move(c->conn);
          break;
        }
        if (!open.sleep(acceptPause)) break;
      }
      // A node that could not close inbound again is gone, and the connection with it; the run
      // ends with that reason.
      if (!l->Close())
        conn.reset();
      else if (!conn && !ctx.cancelled())
        a.reason = waitEnded;
    }
  }
  if (conn) relay(ctx, std::move(*conn), a.dev.IP, a.client, out);
  ends.offer(&a, ctx);
  a.finished = true;
}

}  // namespace ferrow::bridge
