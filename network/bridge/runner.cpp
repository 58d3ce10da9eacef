/*
 * Runs one temporary node from start to log-out and reports on it to the app. An input thread
 * offers command lines and attempt threads offer their ends; the main loop takes both, sleeping on
 * one waker. Each round queries the status, fits the current attempt to the selected device, emits
 * a notice and waits for a command, an end or the tick. The destructor of runState does the
 * winding down, whichever return is taken.
 */
#include "network/bridge/runner.h"

#include <stdlib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

#include "network/bridge/attempt.h"
#include "network/bridge/lines.h"
#include "network/bridge/rendezvous.h"
#include "network/bridge/snapshot.h"
#include "network/node/tailscaled.h"

namespace ferrow::bridge {

using namespace embedded;

namespace {
// Removed with everything in it when the run ends.
struct tempFolder {
  std::filesystem::path path;
  ~tempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

outcome<std::string> hostName() {
  unsigned char b[4];
  std::size_t at = 0;
  while (at < sizeof b) {
    ssize_t r = ::getrandom(b + at, sizeof b - at, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure{std::strerror(errno)};
    at += static_cast<std::size_t>(r);
  }
  uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  char name[32];
  // Leading zeros are dropped: the bytes 00 00 0a ff give "ferrow-aff".
  std::snprintf(name, sizeof name, "ferrow-%x", v);
  return std::string(name);
}

// Everything the runner owns, ended in the order the run's end requires.
struct runState {
  const runSettings& s;
  context root;
  waker wake;
  rendezvous<std::string> commands{wake};
  rendezvous<attempt*> ends{wake};
  std::unique_ptr<overlayNode> node;
  nodeSettings settings;
  std::list<std::unique_ptr<attempt>> attempts;  // the current one last; older ones winding down
  attempt* current = nullptr;
  std::jthread input;

  explicit runState(const runSettings& rs) : s(rs) {}

  // Does not wait: the attempt stays in the list until reap joins its thread.
  void cancelCurrent() {
    if (current) current->cancel();
    current = nullptr;
  }

  void reap(bool all) {
    for (auto it = attempts.begin(); it != attempts.end();) {
      if (all || (*it)->finished) {
        (*it)->cancel();
        if ((*it)->task.joinable()) (*it)->task.join();
        it = attempts.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Attempts use the node, so they are joined before it logs out.
  ~runState() {
    cancelCurrent();
    reap(true);
    if (node) {
      // A fresh context, because root is already cancelled when the input has ended.
      node->logout(context().within(logoutLimit));
      node->shutdown();
    }
    // Releases the input thread from its read or offer; the join would otherwise hang.
    root.cancel();
    if (input.joinable()) input.join();
  }
};
}  // namespace

outcome<> run(const runSettings& s) {
  std::string tmpl = (s.tempRoot / "ferrow-ts-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return failure{std::string("temporary folder: ") + std::strerror(errno)};
  // Declared before st and so destroyed after it: the folder outlives the node.
  tempFolder dir{tmpl};
  auto host = hostName();
  if (!host) return host.error();

  runState st(s);
  st.node = s.makeNode ? s.makeNode() : std::make_unique<tailscaledNode>();
  st.settings = {tmpl, host.value(), true};

  st.input = std::jthread([&st, fd = s.input] {
    lineReader lines(fd);
    while (auto line = lines.next(st.root))
      if (!st.commands.offer(std::move(*line), st.root)) break;
    st.root.cancel();
  });
  auto wakeOnEnd = st.root.onCancel([&st] { st.wake.notify(); });

  // Bringing the daemon up and asking for sign-in takes seconds: the app hears of us at once.
  s.out->emit({"starting"});

  // Input that ended while the node came up ends the run as "stop" would.
  if (auto r = st.node->start(st.settings, st.root); !r) return st.root.cancelled() ? outcome<>(done{}) : r;

  auto nextTick = clock::now() + s.tick;
  std::string selected, lastURL;
  std::string reason, need;  // why the last selection ended, until the next one
  for (;;) {
    auto status = st.node->status(st.root.within(statusQueryLimit));
    // Checked before the status, so that a query cut short by cancellation does not count as a
    // node failure.
    if (st.root.cancelled()) return done{};
    if (!status) return status.error();
    notice n = snapshot(status.value(), s.loginHost);
    // Each address is sent once: X, X, Y goes out as X, empty, Y.
    if (!n.URL.empty()) {
      if (n.URL == lastURL)
        n.URL.clear();
      else
        lastURL = n.URL;
    }

    const device* found = nullptr;
    if (!selected.empty()) {
      for (const auto& d : n.Devices)
        if (d.Code == selected) found = &d;
      if (!found) selected.clear();
    }
    // Compares the whole device, so a new address under the same code also replaces the attempt.
    if (st.current && (!found || !(*found == st.current->dev))) st.cancelCurrent();
    if (found && !st.current) {
      auto a = std::make_unique<attempt>();
      a->ctx = st.root.child();
      a->dev = *found;
      // Both sides compare the same two IDs and reach opposite answers: between "nA" and "nB",
      // "nA" is the client.
      a->client = status->Self && status->Self->ID < found->peer.ID;
      a->listenLimit = s.listenLimit;
      attempt* p = a.get();
      st.attempts.push_back(std::move(a));
      st.current = p;
      p->task = std::jthread([p, &st] { connect(*p, st.node.get(), st.settings, st.ends, *st.s.out); });
    }
    if (st.current) {
      n.State = "pairing";
      n.IP = st.current->dev.IP;
    }
    n.Reason = reason;
    n.Need = need;
    s.out->emit(n);
    st.reap(false);

    for (bool next = false; !next;) {
      // Read before the queues are checked, so a notification arriving after the checks makes
      // waitUntil return at once.
      uint64_t seen = st.wake.count();
      if (st.root.cancelled()) return done{};
      if (auto line = st.commands.take()) {
        if (*line == "stop") return done{};
        if (line->starts_with("select ")) {
          // A bare "select " leaves this empty, which withdraws the selection.
          selected = line->substr(7);
          reason.clear();
          need.clear();
        }
        next = true;
      } else if (auto ended = st.ends.take()) {
        // An older attempt's end is taken too, but must not clear the newer selection.
        if (*ended == st.current) {
          reason = st.current->reason;
          need = st.current->need;
          st.cancelCurrent();
          selected.clear();
        }
        next = true;
      } else if (clock::now() >= nextTick) {
        nextTick += s.tick;
        // After a round longer than a tick, missed ticks are skipped, not made up.
        if (nextTick < clock::now()) nextTick = clock::now() + s.tick;
        next = true;
      } else {
        st.wake.waitUntil(seen, nextTick);
      }
    }
  }
}

}  // namespace ferrow::bridge
