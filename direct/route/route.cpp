/*
 * Moves a session to a better connection when the two computers can find one. selectRoute runs at
 * both ends in lockstep over the session connection: they swap route messages, keep the heard
 * addresses that the other's tags confirm, and agree on which end dials. That end calls racePaths,
 * whose tasks run testPath; at the other end the dials arrive in acceptRoute, which finds the
 * routeAttempt by ticket and parks them by slot. The slot number then tells both ends which
 * connection won, and finish closes the other parked ones.
 */
#include "direct/route/route.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>
#include <system_error>

#include "base/crypto.h"
#include "base/scope.h"
#include "base/tcp.h"
#include "direct/net/candidate.h"
#include "direct/net/ipv4.h"
#include "direct/pairing/opening.h"
#include "direct/route/message.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Truncates to whole milliseconds: 1.9 ms counts as 1, and anything under a millisecond as 0.
int64_t msSince(clock::time_point t) {
  return duration_cast<milliseconds>(clock::now() - t).count();
}

void writeByte(conn& c, uint8_t b) {
  c.writeAll(&b, 1);
}

// Sends b and expects it back; the elapsed whole milliseconds.
int64_t echo(conn& c, uint8_t b) {
  auto sent = clock::now();
  writeByte(c, b);
  if (c.readU8() != b) invalidData();
  return msSince(sent);
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

void routeAttempt::finish(const connPtr& keep) {
  // Connections are gathered under the lock but closed after it is released. Setting closed in the
  // same locked section means a trial is either in this copy or refused by acceptRoute, so none is
  // left open unseen.
  std::array<connPtr, racedMax + 1> drop;
  {
    std::lock_guard lock(mu);
    closed = true;
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i] != keep) drop[i] = slots[i];
  }
  for (const auto& c : drop)
    if (c) c->close();
}

// to_string widens the slot to int, so slot 2 is written as the digit "2", the one-character form
// acceptRoute expects.
std::string trialOpening(std::string_view ticket, uint8_t slot) {
  return std::string(modeRoute) + "|" + std::string(ticket) + "|" + std::to_string(slot);
}

// The constructor is private, and racePaths calls shared_from_this, so a router must be owned by a
// shared_ptr from the start.
std::shared_ptr<router> router::create(directNet& d, dialFn dial) {
  return std::shared_ptr<router>(new router(d, std::move(dial)));
}

// Null means the session stays on s. rtt is written only by the end that dials or when there is a
// winner; otherwise it keeps the caller's value.
connPtr router::selectRoute(conn& s, node& n, int64_t& rtt) {
  std::vector<localPath> paths = d.paths();
  std::vector<std::string> own = ownAddresses(paths, hostOf(s.localAddr()));
  const std::string &ownKey = d.id, &token = d.beaconID;
  std::string tags;
  for (const auto& a : own) tags += addressTag(token, a);
  uint8_t random[32];
  secureRandom(random, sizeof random);
  std::string ticket = digest(std::string_view(reinterpret_cast<const char*>(random), sizeof random));

  // Both ends send before they read, so neither waits for the other to begin.
  send(s, routeBytes({ownKey, token, ticket, tags}));
  routeMessage other = readRoute(s);
  // A pairing session's key is the one TLS proved; a Tailscale session takes it as sent.
  if (other.key == ownKey || (!n.DirectIP.empty() && other.key != n.ID)) invalidData();

  std::vector<std::string> theirTags = routeTags(other.tags);
  std::set<std::string> tagSet(theirTags.begin(), theirTags.end());
  std::string current = !n.PathIP.empty() ? n.PathIP : !n.DirectIP.empty() ? n.DirectIP : ip(n);
  std::vector<std::string> verified;
  for (const auto& c : d.heard.fresh()) {
    // A candidate without a provider must carry the peer's own token; one with a provider is
    // judged by the tag check alone.
    if (c->provider.empty() && c->token != other.token) continue;
    if (c->ip == current || std::find(own.begin(), own.end(), c->ip) != own.end()) continue;
    if (std::find(verified.begin(), verified.end(), c->ip) != verified.end()) continue;
    // The peer tagged its own addresses with its token, so an address passes only if the same
    // computation gives one of those tags.
    if (tagSet.contains(addressTag(other.token, c->ip))) verified.push_back(c->ip);
  }
  // LAN addresses go first, in the order heard, so the cut to four drops others before them. With
  // six verified and LAN ones third and fifth, those two lead and the first two others fill the
  // remaining places.
  std::stable_partition(verified.begin(), verified.end(),
                        [&](const std::string& a) { return onLAN(paths, a); });
  if (verified.size() > racedMax) verified.resize(racedMax);

  n.DeviceKey = other.key;
  n.Beacon = other.token;
  n.AddressTags.clear();
  for (const auto& t : theirTags) n.AddressTags += t + " ";
  n.VerifiedIPs = joined(verified, " ");

  auto attempt = std::make_shared<routeAttempt>();
  attempt->remote = other.key;
  // The ticket must be open before the class byte goes out: the dialling end starts only after
  // reading that byte, so its trials find the attempt registered.
  d.routes.openTicket(ticket, attempt);
  connPtr winner;
  bool returned = false;
  onExit cleanup{[&] {
    d.routes.closeTicket(ticket);
    attempt->finish(returned ? winner : nullptr);
    if (!returned && winner) winner->close();
  }};

  uint8_t mine = classOf(n.AdapterKey, verified, paths);
  writeByte(s, mine);
  uint8_t theirs = s.readU8();
  if (theirs > classHighest) invalidData();

  // Both ends decide from the same two classes, seen with mine and theirs swapped. racesFirst has
  // to give them opposite answers: if both got false, each would wait for the other's raceStart.
  if (raceNeeded(mine, theirs)) {
    if (racesFirst(mine, theirs, ownKey, other.key)) {
      // This echo starts the race at the other end and also measures the session's round trip, the
      // time a trial has to beat.
      rtt = echo(s, raceStart);
      raceResult r = racePaths(verified, other.key, other.ticket, rtt);
      winner = r.conn;
      echo(s, r.slot);
    } else {
      if (s.readU8() != raceStart) invalidData();
      writeByte(s, raceStart);
      uint8_t slot = s.readU8();
      if (slot > racedMax) invalidData();
      {
        std::lock_guard lock(attempt->mu);
        // Slot 0 is never filled, since acceptRoute takes slots from 1, so a race without a winner
        // yields null here.
        winner = attempt->slots[slot];
      }
      if (slot != 0 && !winner) invalidData();
      writeByte(s, slot);
    }
  }

  if (winner) {
    n.PathIP = hostOf(winner->remoteAddr());
    n.AdapterKey = connectedAdapter(paths, hostOf(winner->localAddr()), n.PathIP);
    // The trial's own deadline was counted from its start and may be nearly used up, so the
    // confirmation gets a fresh one.
    winner->setDeadline(clock::now() + pathConfirmDeadline);
    rtt = echo(*winner, pathConfirm);
  }
  returned = true;
  return winner;
}

raceResult router::racePaths(const std::vector<std::string>& addresses, const std::string& key,
                             const std::string& ticket, int64_t baseline) {
  // The race's end closes every trial that reports later: each is handed over or closed.
  struct reports {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<pathTrial> queued;
    std::size_t failed = 0;  // trials that could not even start
    bool done = false;
  };
  // Shared with the tasks because a slow trial can report after this function has returned.
  auto r = std::make_shared<reports>();
  auto self = shared_from_this();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto slot = static_cast<uint8_t>(i + 1);
    bool started = d.spawn("route trial", [self, r, address = addresses[i], key, ticket, slot] {
      pathTrial t = self->testPath(address, key, ticket, slot);
      std::lock_guard lock(r->mu);
      if (r->done) {
        if (t.conn) t.conn->close();
        return;
      }
      r->queued.push_back(std::move(t));
      r->cv.notify_all();
    });
    if (!started) {
      std::lock_guard lock(r->mu);
      ++r->failed;
    }
  }

  raceResult best;
  best.time = baseline;
  auto until = clock::now() + raceTime;
  std::unique_lock lock(r->mu);
  // Trials that never started count as reported. With three addresses and one failed start, two
  // reports end the loop; a LAN winner or the time limit ends it sooner.
  for (std::size_t reported = r->failed; reported < addresses.size() && !(best.conn && best.lan);) {
    if (!r->cv.wait_until(lock, until, [&] { return !r->queued.empty(); })) break;
    pathTrial t = std::move(r->queued.front());
    r->queued.pop_front();
    ++reported;
    if (!t.conn) continue;
    // A LAN trial wins at any delay, another only if strictly faster. Against a baseline of 12 ms,
    // 11 wins and 12 loses, while a LAN trial at 40 still wins.
    if (t.lan || t.delay < best.time) {
      if (best.conn) best.conn->close();
      best = {t.conn, t.slot, t.lan, t.delay};
    } else {
      t.conn->close();
    }
  }
  r->done = true;
  for (auto& t : r->queued)
    if (t.conn) t.conn->close();
  r->queued.clear();
  return best;
}

pathTrial router::testPath(const std::string& address, const std::string& key, const std::string& ticket,
                           uint8_t slot) {
  pathTrial t;
  t.slot = slot;
  connPtr tls;
  try {
    tls = openExtra(d, dial_, *d.client, address, key, trialOpening(ticket, slot), trialDialTimeout,
                    trialDeadline);
  } catch (const abortError&) {
    return t;
  }
  try {
    if (tls->readU8() != trialAsk) invalidData();
    // Timed only from the answer to its echo, so dialling and the TLS handshake don't count
    // towards the delay.
    t.delay = echo(*tls, trialAnswer);
    t.lan = connectedAdapter(d.paths(), hostOf(tls->localAddr()), address) == "lan";
    // Set last, so a failure in any step above leaves conn empty, which racePaths reads as a
    // failed trial.
    t.conn = tls;
  } catch (const abortError&) {
    tls->close();
  }
  return t;
}

// Returns true once the attempt holds c. On false c is left open here and stays the caller's to
// deal with.
bool router::acceptRoute(const connPtr& c, const std::string& key, std::string_view ticket,
                         std::string_view slot) {
  // With racedMax at 4 this admits "1" to "4"; "0", "5" and "12" are refused.
  if (slot.size() != 1 || slot[0] < '1' || slot[0] > '0' + static_cast<int>(racedMax)) return false;
  std::shared_ptr<routeAttempt> attempt = d.routes.attempt(ticket);
  // remote is set before the attempt is registered and never changes.
  if (!attempt || attempt->remote != key) return false;
  try {
    c->setDeadline(clock::now() + trialAcceptDeadline);
    writeByte(*c, trialAsk);
    if (c->readU8() != trialAnswer) return false;
  } catch (const abortError&) {
    return false;
  }
  std::size_t i = static_cast<std::size_t>(slot[0] - '0');
  {
    std::lock_guard lock(attempt->mu);
    // A closed attempt has already been swept by finish, so nothing would close a connection
    // stored now. A filled slot keeps its first connection.
    if (attempt->closed || attempt->slots[i]) return false;
    // Stored before the confirmation is sent: the dialling end counts a trial only after that
    // byte, so the slot it names as winner is already filled when selectRoute looks.
    attempt->slots[i] = c;
  }
  // Taken either way: a lost confirmation fails the trial on the dialling side, and finish
  // closes the connection.
  try {
    writeByte(*c, trialAnswer);
  } catch (const abortError&) {
  }
  return true;
}

}  // namespace ferrow
