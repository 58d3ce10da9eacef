/*
 * Keeps sessions to the other computers of a tailnet by running the client's status command,
 * decoding its JSON and working from the resulting peer list. One discovery task loops: a usable
 * report starts a timed cycle that closes stale sessions, listens and dials, and no report drops
 * the tailnet sessions and waits to retry. Dials run as tasks of their own, and both they and
 * accepted connections end in launch, which hands the connection to the hub with a throttle hook.
 * The mutex guards the own identity and the closing flag, which rest and the loops check so that
 * shutdown can join the tasks.
 */
#include "session/tailscale/tailscale.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/process.h"
#include "base/tcp.h"
#include "core/locale.h"
#include "core/settings.h"

namespace ferrow {
namespace {

// A report of a big tailnet runs to a few hundred KiB; more than this is not a status report.
constexpr std::size_t reportMax = 16 << 20;

// The buffer starts zeroed and its last byte is never offered to gethostname, so a truncated name
// is still terminated. Failure gives an empty string.
std::string systemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool runsTheApp(std::string_view os) {
  for (std::string_view s : {"windows", "macos", "darwin", "linux"})
    if (equalFold(os, s)) return true;
  return false;
}

// Sockets take the IPv4 form of an IPv4-mapped address.
std::string plainIPv4(const std::string& a) {
  constexpr std::string_view mapped = "::ffff:";
  return a.size() > mapped.size() && equalFold(std::string_view(a).substr(0, mapped.size()), mapped)
             ? a.substr(mapped.size())
             : a;
}

}  // namespace

// Parsing reports bad JSON through is_discarded instead of throwing. A missing or null Self or
// Peer leaves the default, but one peer that fails to decode fails the whole report.
result<netmap> decodeNetmap(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return error{"status report"};
  netmap m;
  if (const auto* self = member(j, "Self"); self && !self->is_null()) {
    auto n = decodeNode(*self);
    if (!n) return n.err();
    m.Self = std::move(*n);
  }
  if (const auto* peers = member(j, "Peer"); peers && !peers->is_null()) {
    if (!peers->is_object()) return error{"status report peers"};
    for (const auto& [key, value] : peers->items()) {
      auto n = decodeNode(value);
      if (!n) return n.err();
      m.Peer[key] = std::move(*n);
    }
  }
  if (!readString(j, "BackendState", m.BackendState)) return error{"status report state"};
  return m;
}

bool usable(const netmap& m) {
  return !ip(m.Self).empty() && m.Self.UserID != 0 && m.BackendState == "Running";
}

std::map<std::string, node> tailCandidates(const netmap& m) {
  std::map<std::string, node> out;
  for (const auto& [key, n] : m.Peer) {
    std::string address = ip(n);
    // Keyed by address, so of two peers sharing one, the later in key order wins. Offline peers
    // stay in: they are not dialled, but may still connect or keep a session.
    if (!n.ID.empty() && !address.empty() && runsTheApp(n.OS)) out[address] = n;
  }
  return out;
}

tailscaleLink::tailscaleLink(sessionHub& h, tailscaleTimes t) : sessions(h), times(t) {
  ownName_ = systemHostName();
}

tailscaleLink::~tailscaleLink() {
  shutdown();
}

std::string tailscaleLink::ownID() const {
  std::lock_guard lock(mu_);
  return ownID_;
}

std::string tailscaleLink::ownName() const {
  std::lock_guard lock(mu_);
  return ownName_;
}

bool tailscaleLink::closing() const {
  std::lock_guard lock(mu_);
  return closing_;
}

bool tailscaleLink::rest(clock::duration d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, so a spurious wake-up does not end the sleep early,
  // and a link already closing returns false at once.
  return !wake_.wait_for(lock, d, [this] { return closing_; });
}

result<netmap> tailscaleLink::mapTS() {
  auto until = clock::now() + times.report;
  for (const auto& program : programs) {
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) continue;
    // The time limit is shared: with 8 s in all, a first program that fails after 5 s leaves the
    // next one 3 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) break;
    captureRequest request;
    request.program.argv = {program, "status", "--json"};
    request.program.env = currentEnvironment();
    request.program.env->push_back("TAILSCALE_BE_CLI=1");
    request.timeLimit = left;
    request.outputLimit = reportMax;
    auto run = runCaptured(request);
    if (!run || !run->ok()) continue;
    auto m = decodeNetmap(run->out);
    if (m && usable(*m)) return m;
  }
  return error{tr(tailscaleNotConnected)};
}

void tailscaleLink::start() {
  std::lock_guard lock(mu_);
  if (started_ || closing_) return;
  started_ = true;
  tasks_.spawn("tailscale discovery", [this] { discovery(); });
}

void tailscaleLink::shutdown() {
  {
    // The flag changes under the lock so that a task about to sleep in rest cannot miss the
    // wake-up. The lock is released before the join, since the tasks need it to finish.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  tasks_.close();
  tasks_.join();
}

void tailscaleLink::discovery() {
  while (!closing()) {
    if (sessions.paused.load()) {
      if (!rest(times.pausedPoll)) return;
      continue;
    }
    auto m = mapTS();
    if (!m) {
      noTailnet();
      if (!rest(times.retry)) return;
      continue;
    }
    {
      // This scope must end before cycle, which takes the same non-recursive mutex through closing
      // and rest.
      std::lock_guard lock(mu_);
      ownID_ = m->Self.ID;
      ownName_ = label(m->Self);
    }
    cycle(*m);
  }
}

void tailscaleLink::noTailnet() {
  sessions.dropTail();
  // The hook runs before the lock is taken, so it may itself call ownName without deadlock.
  std::string host = hostName ? hostName() : systemHostName();
  std::lock_guard lock(mu_);
  ownID_.clear();
  ownName_ = std::move(host);
}

void tailscaleLink::cycle(const netmap& m) {
  auto candidates = tailCandidates(m);
  std::string selfIP = plainIPv4(ip(m.Self));

  // Sessions to peers that left, changed identity, or that run from an address no longer ours.
  sessions.closeWhere([&](const peer& p) {
    // Sessions with a direct address do not belong to this transport and are left alone.
    if (!p.remote.DirectIP.empty()) return false;
    auto it = candidates.find(ip(p.remote));
    return it == candidates.end() || it->second.ID != p.remote.ID || hostOf(p.c->localAddr()) != selfIP;
  });

  std::unique_ptr<tcpListener> listener;
  try {
    listener = std::make_unique<tcpListener>(selfIP, port);
  } catch (const abortError&) {
    sessions.status.say(tr("无法监听 Tailscale，检查端口 39481"));
  }

  // Every computer without a session is dialled at the start of the cycle, and again within it as
  // soon as its session ends (a cut link, a computer that slept), each dial once its last one is over.
  std::map<std::string, clock::time_point> dialled;
  auto dialMissing = [&] {
    for (const auto& entry : candidates) {
      const node& n = entry.second;
      if (!n.Online || sessions.find(n.ID) || blocked(*sessions.settings.get(), n)) continue;
      auto last = dialled.find(n.ID);
      // By default a peer is not dialled again within 2.3 + 3.5 = 5.8 s, the longest a dial spends
      // on its delay and its connect timeout.
      if (last != dialled.end() && clock::now() - last->second < times.dialDelay + times.dialTimeout)
        continue;
      dialled[n.ID] = clock::now();
      // The nodes are captured by value because the task can outlive this cycle's report and
      // candidates.
      tasks_.spawn("tailscale dial", [this, self = m.Self, n] { dial(self, n); });
    }
  };
  dialMissing();

  auto until = clock::now() + times.cycle;
  while (clock::now() < until && !sessions.paused.load() && !closing()) {
    dialMissing();
    if (!listener) {
      // Without a listener the cycle still dials, and this rest replaces the accept wait that
      // otherwise paces the loop.
      if (!rest(times.acceptWait)) break;
      continue;
    }
    connPtr c;
    try {
      // Shutdown does not wake this wait, so its short bound decides how soon a pause or shutdown
      // is noticed.
      c = listener->accept(clock::now() + times.acceptWait);
    } catch (const abortError&) {
      continue;
    }
    if (!c) break;
    incoming(std::move(c), m.Self, candidates);
  }
  if (listener) listener->close();
}

void tailscaleLink::incoming(connPtr c, const node& self, const std::map<std::string, node>& candidates) {
  // The source address alone selects which candidate the connection is treated as; the hello then
  // has to prove it.
  auto it = candidates.find(hostOf(c->remoteAddr()));
  if (it == candidates.end() || !throttle_->allowed(it->second.ID, ip(it->second))) {
    c->close();
    return;
  }
  launch(std::move(c), self, it->second, helloRole::acceptor);
}

void tailscaleLink::launch(connPtr c, const node& self, const node& peer, helloRole role) {
  sessionSetup setup;
  setup.role = role;
  // Captures no pointer to this link, since a session may outlive it; the hub is held by reference
  // and must still exist when the hook runs.
  setup.proofChecked = [&h = sessions, t = throttle_, peer](bool verified) {
    if (verified) {
      t->verified(peer.ID, ip(peer));
    } else if (t->failed(peer.ID, ip(peer))) {
      h.status.say(tr("Tailnet 上的电脑 %s 尝试了错误的同步码", label(peer)));
    }
  };
  sessions.accept(std::move(c), self, peer, std::move(setup));
}

void tailscaleLink::dial(const node& self, const node& peer) {
  // The smaller identifier normally dials; the other one only when no session came meanwhile.
  if (self.ID > peer.ID && !rest(times.dialDelay)) return;
  // Checked after the delay, because a session, a pause or a throttle block may have come in the
  // meantime.
  if (sessions.find(peer.ID) || sessions.paused.load() || !throttle_->allowed(peer.ID, ip(peer))) return;
  std::string address = plainIPv4(ip(peer));
  // An IPv6 address is bracketed, "fd7a::1" becoming "[fd7a::1]"; IPv4 passes as it is.
  std::string target = address.find(':') == std::string::npos ? address : "[" + address + "]";
  connPtr c;
  try {
    c = dialTcp(target, port, times.dialTimeout, plainIPv4(ip(self)));
  } catch (const abortError&) {
    return;
  }
  launch(std::move(c), self, peer, helloRole::dialler);
}

}  // namespace ferrow
