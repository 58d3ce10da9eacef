/*
 * Runs both ends of a transfer striped over two extra connections. On the receiving side a ticket
 * is issued, arriving lanes are checked against it and parked in the session's laneState, and
 * receivePair takes them out to read the file stream. On the sending side sendPair dials the
 * lanes, announces them in the session's frame stream and writes the stripes. Ticket and lane sets
 * are touched only under the state's mutex, while dialling, answering and closing happen outside
 * it.
 */
#include "direct/lanes/lanes.h"

#include <system_error>

#include "base/crypto.h"
#include "base/scope.h"
#include "core/locale.h"
#include "core/settings.h"
#include "direct/lanes/stripe.h"
#include "direct/pairing/opening.h"
#include "files/stream/index.h"
#include "files/stream/send.h"
#include "session/hub.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

// The address of the session's path: the one route selection chose, else the connection's.
std::string pathAddress(const node& n) {
  return !n.PathIP.empty() ? n.PathIP : !n.DirectIP.empty() ? n.DirectIP : ip(n);
}

}  // namespace

// Ticket bytes 0A FF for lane 1 give "2|0AFF|1".
std::string laneOpening(std::string_view ticket, int lane) {
  return std::string(modeLane) + "|" + hexUpper(ticket.data(), ticket.size()) + "|" + std::to_string(lane);
}

// The constructor is private, so make_shared could not call it.
std::shared_ptr<dualLanes> dualLanes::create(directNet& d, sessionHub& h, dialFn dial,
                                             std::function<clock::time_point()> now) {
  return std::shared_ptr<dualLanes>(new dualLanes(d, h, std::move(dial), std::move(now)));
}

// A session whose lanes belong to another dualLanes object is refused, as is a key with no
// session.
bool dualLanes::acceptLane(const connPtr& c, const std::string& key, std::string_view ticket, int lane) {
  peerPtr p = sessions.find(key);
  return p && p->dual.network.get() == this && acceptLane(*p, c, ticket, lane);
}

// Returns the raw bytes but stores their hex form, which is what an arriving lane presents. A new
// ticket replaces the previous one, which then opens nothing.
std::string dualLanes::ticket(peer& p) {
  std::string bytes(ticketSize, '\0');
  secureRandom(bytes.data(), bytes.size());
  laneState& s = p.dual.lanes();
  std::lock_guard lock(s.mu);
  s.key = hexUpper(bytes.data(), bytes.size());
  s.expires = now() + ticketLife;
  return bytes;
}

// Taking the lanes and forgetting the ticket under one lock leaves a racing acceptLane two
// outcomes: its lane is already stored and gets closed here, or it finds no ticket and refuses.
void dualLanes::closeIn(laneState& s) {
  laneSet taken;
  {
    std::lock_guard lock(s.mu);
    std::swap(taken, s.in);
    s.key.clear();
  }
  taken.close();
}

// The ticket stays, since it belongs to the incoming direction.
void dualLanes::closeOut(laneState& s) {
  laneSet taken;
  {
    std::lock_guard lock(s.mu);
    std::swap(taken, s.out);
  }
  taken.close();
}

bool dualLanes::acceptLane(peer& p, const connPtr& c, std::string_view ticket, int lane) {
  if (!p.ready || !allow(*p.owner.settings.get(), direction::receive, p.remote)) return false;
  // Must precede the cast, which would turn -1 into a huge index.
  if (lane != 0 && lane != 1) return false;
  auto i = static_cast<std::size_t>(lane);
  laneState& s = p.dual.lanes();
  {
    std::lock_guard lock(s.mu);
    // Sizes are compared first because constantTimeEqual reads key.size() bytes from both sides.
    // Expiry is inclusive: a lane at exactly 60 seconds is still taken.
    const std::string& key = s.key;
    // Close forgets the ticket under this lock, so no lane is taken after it.
    bool valid = p.dual.capable && !key.empty() && ticket.size() == key.size() &&
                 constantTimeEqual(ticket.data(), key.data(), key.size()) && now() <= s.expires;
    if (!valid || s.in.lane[i]) return false;
    // Stored before the answer: once the other side has both answers it announces the lanes,
    // and the reader must find them here.
    s.in.lane[i] = c;
  }
  try {
    c->setDeadline(clock::now() + laneAcceptDeadline);
    c->writeAll(&laneTaken, 1);
  } catch (const abortError&) {
    std::lock_guard lock(s.mu);
    // While the answer was being written, the slot may have been emptied and refilled under a
    // newer ticket, so it is cleared only if it still holds c.
    if (s.in.lane[i] == c) s.in.lane[i] = nullptr;
    return false;
  }
  return true;
}

connPtr dualLanes::openLane(const std::string& address, const std::string& key, const std::string& ticket,
                            int lane) {
  connPtr tls = openExtra(d, dial_, *d.client, address, key, laneOpening(ticket, lane), laneDialTimeout,
                          laneOpenDeadline);
  try {
    if (tls->readU8() != laneTaken) invalidData();
    return tls;
  } catch (const abortError&) {
    // The caller never receives this connection on failure, so it has to be closed here.
    tls->close();
    throw;
  }
}

std::optional<laneSet> dualLanes::openPair(peer& p, std::string_view ticket) {
  std::string address = pathAddress(p.remote);
  laneSet lanes;
  try {
    for (int i = 0; i < 2; ++i)
      lanes.lane[static_cast<std::size_t>(i)] = openLane(address, p.remote.ID, std::string(ticket), i);
  } catch (const abortError&) {
    lanes.close();
    return std::nullopt;
  }
  return lanes;
}

// False means nothing was written to session, so the caller can still send the files there. The
// size limit is inclusive: 1,048,575 bytes are declined, 1,048,576 go over the lanes.
bool dualLanes::sendPair(peer& p, conn& session, int64_t id, std::string_view ticket, const clip& offer) {
  sessionHub& h = p.owner;
  if (ticket.size() != ticketSize || !p.dual.capable || !h.settings.get()->Dual) return false;
  auto idx = index(offer.paths);
  if (!idx || idx->total < laneMinimum) return false;
  auto opened = openPair(p, ticket);
  if (!opened) return false;

  laneSet lanes = *opened;
  onExit drop{[&] {
    lanes.close();
    p.closeOut();
  }};
  {
    laneState& s = p.dual.lanes();
    std::lock_guard lock(s.mu);
    // The state shares the same connections as the local set, so closeOut can cut them while the
    // writer is busy.
    s.out = lanes;
  }
  // Dialling can take seconds, in which the request, the session or the settings may have changed,
  // so they are checked again before the announcement.
  if (!p.serving(id) || !p.ready || !allow(*h.settings.get(), direction::send, p.remote)) invalidData();

  header(session, kindLaneStream, id);
  dualWriter w(lanes, h.times.writeIdle);
  writeIndexed(w, id, *idx, p.meter(tr("发送 ×2")));
  w.finish();
  ++p.dual.sent;
  h.status.fileNote(tr("已发送，等待对端校验"));
  return true;
}

void dualLanes::receivePair(peer& p, int64_t id, const std::string& dest) {
  sessionHub& h = p.owner;
  laneSet lanes;
  onExit drop{[&] {
    lanes.close();
    p.closeIn();
  }};
  {
    laneState& s = p.dual.lanes();
    std::lock_guard lock(s.mu);
    // The ticket is spent together with the swap, so no further lane can slip in; the local set
    // now holds the lanes and drop closes them on every exit, including the refusal below.
    s.key.clear();
    std::swap(lanes, s.in);
  }
  fileHooks hooks = h.files();
  if (!p.dual.capable || !lanes.full() || !hooks.receiveFiles) invalidData();

  dualReader r(lanes, h.times.readIdle);
  // The lanes carry their own file-stream header: a stream for request 8 is refused when 7 was
  // announced.
  if (frameKind{r.readU8()} != kindFileStream || r.readI64() != id) invalidData();
  hooks.receiveFiles(
      r, dest, [&h](std::string_view s) { h.status.fileNote(s); }, p.meter(tr("接收 ×2")));
  ++p.dual.received;
}

}  // namespace ferrow
