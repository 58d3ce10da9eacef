/*
 * Runs direct send for every connection: one outgoing and one incoming parcel at a time, with
 * further outgoing ones waiting in the connection's link. An outgoing parcel gets a producer
 * thread that lists the items, offers them, waits for the accept, streams entries, data and
 * digests, then waits for the receiver's verdict. Incoming frames and replies arrive through
 * frame(), and the user's answer through decide(). Both directions meet in parcelLink, whose lock
 * settles races between finishing, cancelling and the connection's end. That lock may be held
 * while linksMu_ or tasksMu_ is taken, not the other way round.
 */
#include "files/parcels/parcels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/files.h"
#include "core/locale.h"
#include "core/settings.h"
#include "files/parcels/sink.h"
#include "files/stream/index.h"
#include "files/stream/pipeline.h"
#include "session/hub.h"
#include "wire/parcel.h"
#include "wire/parcel_entry.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often a waiting push looks at the stop and over signals; room in the queue wakes it at once.
constexpr auto pushSlice = 50ms;

// Unwinds sendAll when the parcel has ended elsewhere; produce catches it, and its own finish then
// leaves a final stage already set untouched.
[[noreturn]] void gone() {
  throw abortError("parcel ended", std::make_error_code(std::errc::operation_canceled));
}

// A parcel its session's end cut short: unless sync was paused, the link was lost, which is the
// cause the user is told. Before `finished` is set.
void blameLink(delivery* d) {
  if (d && !d->finished && !d->peer->ready && !d->peer->owner.paused) d->setFailure(tr("连接已断开"));
}

// Asked at the offer, at the decision and again for the frames that fill the parcel, so pausing or
// forbidding receipt also stops one under way.
bool mayReceive(const peer& p) {
  auto s = p.owner.settings.get();
  return p.ready && !p.owner.paused.load() && !s->DisableDelivery && allow(*s, direction::receive, p.remote);
}

bool maySend(const peer& p) {
  return p.ready && !p.owner.paused.load() && allow(*p.owner.settings.get(), direction::send, p.remote);
}

// What the snapshot of an entry keeps: the file it was, and when it was last changed.
struct identity {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  // Size is not compared here; it is handed to sourceHandle together with the other fields when
  // the file is opened.
  bool same(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
};

identity identify(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    throw abortError(error::sys(path + ": " + std::strerror(errno), errno));
  return {st.st_dev, st.st_ino, st.st_mtim};
}

// A data envelope's payload as the hasher sees it.
struct payloadOf {
  // Holding the envelope keeps its chunk out of the pool until the hasher has let go of it too.
  parcelBytes envelope;
  const char* data() const { return envelope.data.get() + parcelHeadSize; }
  std::size_t size() const { return envelope.size - parcelHeadSize; }
};

// Chunks for the data frames of one parcel: what waits in the connection's queue, what the hasher
// still holds and the one being read.
constexpr std::size_t sendChunks = 2 * parcelWireMax + 1;
// The head is written into the bytes just before the chunk's data, so a head longer than the
// headroom would run in front of the buffer.
static_assert(parcelHeadSize <= chunk::headroom);

}  // namespace

std::string wrapperName(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0: 5 March 2024, 07:08:09 local time, has tm_year
  // 124 and tm_mon 2 and gives "Ferrow 20240305-070809".
  return fmt::format("Ferrow {:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Caller holds l.mu. The sink is closed before the parcel counts as finished, and a link without
// an incoming parcel is fine, as finish ignores null.
void endIncoming(parcelLink& l, parcelStage final) {
  if (l.sink) l.sink->close();
  l.sink.reset();
  finish(l.rx.get(), final);
  l.rx.reset();
}

parcelBook::parcelBook(const partialRecords& records, parcelTimes times) : records_(records), times_(times) {}

parcelBook::~parcelBook() {
  shutdown();
}

void parcelBook::shutdown() {
  std::list<task> all;
  {
    std::lock_guard lock(tasksMu_);
    closing_ = true;
    all.swap(tasks_);
  }
  // Joined without tasksMu_, because a producer on its way out calls start, which may take that
  // lock. closing_ was set together with the swap, so no task can be added behind it.
  for (auto& t : all) t.thread.join();
  // Deliveries hold their sessions, which hold this desk: what the tick never took goes here.
  intake.close();
  while (intake.tryTake()) {
  }
}

std::shared_ptr<parcelLink> parcelBook::linkOf(peer& p) {
  std::lock_guard lock(linksMu_);
  if (auto it = links_.find(&p); it != links_.end()) return it->second;
  // Once the peer's stop signal is closed no new link is made; a late frame would otherwise put
  // back the entry that stop() erased.
  if (p.parcels.stop.isClosed()) return nullptr;
  auto l = std::make_shared<parcelLink>();
  links_[&p] = l;
  return l;
}

bool parcelBook::busy(const peer& p) {
  std::shared_ptr<parcelLink> l;
  {
    std::lock_guard lock(linksMu_);
    if (auto it = links_.find(&p); it != links_.end()) l = it->second;
  }
  // linksMu_ is released by now. incoming() calls linkOf while holding a link's lock, so taking
  // the two in the opposite order here could deadlock.
  if (!l) return false;
  std::lock_guard lock(l->mu);
  return l->tx || l->rx || !l->waiting.empty();
}

deliveryPtr parcelBook::deliver(const peerPtr& p, const std::vector<std::string>& paths) {
  if (!p) return nullptr;
  auto l = linkOf(*p);
  if (!l) return nullptr;
  std::lock_guard lock(l->mu);
  if (l->stopped || !maySend(*p) || !p->parcels.capable || paths.empty() ||
      paths.size() > static_cast<std::size_t>(offerCountMax) || l->waiting.size() >= parcelsWaitingMax)
    return nullptr;
  auto d = std::make_shared<delivery>();
  d->peer = p;
  d->link = l;
  // Ids rise in queue order, which the receiver relies on: it rejects an offer whose id is not
  // above the last one it saw.
  d->id = ++l->next;
  d->paths = paths;
  d->count = static_cast<int32_t>(paths.size());
  d->name = fs::path(paths.front()).lexically_normal().filename().string();
  // A trailing slash leaves no file name: "/home/u/docs/" has an empty filename(), but its parent
  // path is "/home/u/docs", which gives "docs".
  if (d->name.empty()) d->name = fs::path(paths.front()).lexically_normal().parent_path().filename().string();
  // Before queueing, so a parcel that intake has no room for is not sent unseen.
  if (!intake.tryPut(d)) return nullptr;
  l->waiting.push_back(d);
  if (!l->tx) start(*l);
  return d;
}

// Under l.mu.
void parcelBook::start(parcelLink& l) {
  while (!l.waiting.empty()) {
    deliveryPtr d = std::move(l.waiting.front());
    l.waiting.pop_front();
    // A parcel cancelled while waiting stays in the queue until its turn and is skipped here.
    if (d->finished) {
      d->paths.clear();
      continue;
    }
    std::lock_guard lock(tasksMu_);
    if (closing_) {
      finish(d.get(), parcelStage::failed);
      d->paths.clear();
      continue;
    }
    l.tx = d;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // `over` is set after produce has returned, so these joins need no lock the thread still
      // wants. A producer that gets here through its own start call has its flag still false and
      // does not join itself.
      if (it->over->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto over = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::jthread([this, d, over] {
                        produce(d);
                        *over = true;
                      }),
                      over});
    return;
  }
}

// Body of a producer thread. sendAll may return early as well as throw, so the outcome is taken
// from the delivery's flags and not from how sendAll ended.
void parcelBook::produce(const deliveryPtr& d) {
  bool offered = false;
  try {
    sendAll(*d, offered);
  } catch (const abortError& e) {
    // Whatever ended it, the state below says so; the error's text is shown only when it is the
    // app's own naming the item at fault.
    if (namedRefusal(e.err()))
      d->setFailure(e.err().text);
    else
      blameLink(d.get());
  } catch (const std::exception&) {
    // Likewise, without a text.
  }
  parcelLink& l = *d->link;
  peer& p = *d->peer;
  {
    std::lock_guard lock(l.mu);
    // Does nothing if a reply, a cancel or the connection's end came first. After commit the
    // receiver may already have saved everything, so silence then means unconfirmed and not
    // failed.
    finish(d.get(), d->commit ? parcelStage::unconfirmed : parcelStage::failed);
    d->paths.clear();
  }
  if (offered && !d->delivered) {
    parcelBytes f = parcelBytesOf(parcelEnvelope(kindParcelCancelled, d->id, std::string_view()));
    // Goes to the wire directly because push refuses a finished parcel. l.tx is still set, so the
    // next offer cannot overtake this frame and be refused while the receiver holds the old
    // parcel.
    while (!p.parcels.wire.putUntil(f, clock::now() + pushSlice))
      if (p.parcels.stop.isClosed() || p.parcels.wire.isClosed()) break;
  }
  std::lock_guard lock(l.mu);
  if (l.tx == d) l.tx.reset();
  start(l);
}

void parcelBook::sendAll(delivery& d, bool& offered) {
  parcelLink& l = *d.link;
  std::vector<std::string> paths;
  {
    std::lock_guard lock(l.mu);
    paths = d.paths;
  }
  auto listed = index(paths);
  if (!listed) throw abortError(listed.err());
  const auto& entries = listed->entries;
  if (listed->total < 0 || entries.empty()) invalidData();
  std::vector<identity> snapshot;
  snapshot.reserve(entries.size());
  for (const auto& e : entries) {
    // Taken before the offer, since the user on the other side may take a while to answer; each
    // entry is compared with it again just before it goes out.
    snapshot.push_back(identify(e.src));
    if (d.finished) gone();
  }
  d.total = listed->total;
  std::string offer = encodeParcelOffer({listed->total, d.count, d.name});
  if (offer.size() > static_cast<std::size_t>(parcelOfferMax)) invalidData();

  {
    std::lock_guard lock(l.mu);
    // Checked under the lock that cancel holds, or a final stage set a moment earlier would be
    // overwritten with awaiting. The later stage changes follow the same pattern.
    if (d.finished) return;
    d.stage = parcelStage::awaiting;
  }
  push(d, parcelEnvelope(kindParcelOffer, d.id, offer));
  offered = true;
  waitAny({&d.yes, &d.over}, clock::now() + times_.reply);
  // A refusal, a cancel and a timeout all end here. On a timeout nothing has finished the parcel
  // yet, so produce marks it failed and withdraws the offer.
  if (!d.yes.isClosed()) return;
  {
    std::lock_guard lock(l.mu);
    if (d.finished) return;
    d.stage = parcelStage::sending;
    d.moving = clock::now().time_since_epoch().count();
  }

  // Each chunk is read straight behind its envelope's head and hashed on a thread beside this
  // one while it goes out. The pool lives as long as the last envelope that holds one of its chunks.
  hashBeside<payloadOf> sha(parcelWireMax);
  auto pool = std::make_shared<chunkPool>(sendChunks);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const entry& e = entries[i];
    struct stat st {};
    if (::lstat(e.src.c_str(), &st) != 0 || !snapshot[i].same(st) || e.rel.size() > parcelRelMax)
      invalidData();
    push(d, parcelEnvelope(kindParcelEntry, d.id, encodeEntry({e.n, e.rel})));
    // A folder is its entry frame alone. An empty file skips the loop below but still sends a
    // digest.
    if (e.n < 0) continue;
    sourceHandle file(
        {e.src, e.n, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim});
    for (int64_t left = e.n; left > 0;) {
      // With a payload limit of P, a file of 2P + 1 bytes goes out as frames of P, P and 1.
      auto want = static_cast<std::size_t>(std::min<int64_t>(left, parcelPayloadMax));
      chunk* c = pool->acquireUntil(1, clock::now() + pushSlice);
      if (!c) {
        if (d.peer->parcels.stop.isClosed() || d.over.isClosed()) gone();
        continue;
      }
      // The envelope starts at the head, in front of the chunk's data. When its last copy goes,
      // the chunk returns to the pool, which the deleter keeps alive even after sendAll has left.
      parcelBytes out{{c->data() - parcelHeadSize, [pool, c](const char*) { pool->release(c); }},
                      parcelHeadSize + want};
      writeParcelHead(c->data() - parcelHeadSize, kindParcelData, d.id, want);
      file.read(c->data(), want);
      // The hasher gets its copy first, because push takes the envelope away.
      if (!sha.add(payloadOf{out})) gone();
      push(d, std::move(out));
      left -= static_cast<int64_t>(want);
      d.done += static_cast<int64_t>(want);
    }
    file.checkUnchanged();
    sha.endFile();
    auto digest = sha.digest();
    if (!digest) gone();
    push(d, parcelEnvelope(kindParcelDigest, d.id,
                           std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size())));
  }

  {
    std::lock_guard lock(l.mu);
    if (d.finished) return;
    // Set before the end frame leaves: a saved reply without commit is an error. From here cancel,
    // which checks commit under the same lock, has no effect.
    d.commit = true;
    d.stage = parcelStage::sent;
  }
  d.peer->noteTransfer(d.done, clock::now() - clock::time_point(clock::duration(d.moving.load())));
  push(d, parcelEnvelope(kindParcelEnd, d.id, std::string_view()));
  d.over.waitUntil(clock::now() + times_.reply);
}

void parcelBook::push(delivery& d, std::string envelope) {
  push(d, parcelBytesOf(std::move(envelope)));
}

void parcelBook::push(delivery& d, parcelBytes envelope) {
  peer& p = *d.peer;
  // Checked for every frame, so pausing or a changed rule stops a parcel midway.
  if (d.finished || !maySend(p)) invalidData();
  while (!p.parcels.wire.putUntil(envelope, clock::now() + pushSlice))
    if (p.parcels.stop.isClosed() || p.parcels.wire.isClosed() || d.over.isClosed()) gone();
}

// A data frame's payload goes straight into a chunk of the sink's writers, taken without the lock
// (it may wait for them); the frame is then handled under the lock like any other.
void parcelBook::frame(peer& p, conn& r, frameKind kind, int64_t id) {
  auto link = linkOf(p);
  std::string payload;
  std::shared_ptr<parcelSink> sink;
  chunk* c = nullptr;
  if (kind == kindParcelData) {
    uint32_t n = readParcelLength(r, kind);
    if (link) {
      std::lock_guard lock(link->mu);
      if (link->rx && link->rx->id == id) sink = link->sink;
    }
    if (sink) c = sink->buffer();
    if (c) {
      c->n = n;
      try {
        r.readFull(c->data(), n);
      } catch (...) {
        // The connection broke off inside the payload: the chunk goes back to the sink and the
        // error travels on to the caller.
        sink->drop(c);
        throw;
      }
    } else {
      // Read even when no parcel wants it, so that the next frame is found where it begins.
      payload = read(r, n);
    }
  } else {
    payload = readParcelPayload(r, kind);
  }
  if (!link) {
    if (c) sink->drop(c);
    return;
  }
  parcelLink& l = *link;
  std::lock_guard lock(l.mu);
  if (c && (l.sink != sink || !l.rx || l.rx->id != id)) {
    // The parcel ended while the payload came in.
    sink->drop(c);
    return;
  }

  if (kind == kindParcelOffer) {
    incoming(l, p, id, payload);
    return;
  }
  if (kind == kindParcelEntry || kind == kindParcelData || kind == kindParcelDigest ||
      kind == kindParcelEnd || kind == kindParcelCancelled) {
    // Frames of a parcel already ended here are dropped quietly; the sender may have sent them
    // before it heard.
    if (!l.rx || l.rx->id != id) return;
    if (kind == kindParcelCancelled) {
      endIncoming(l, parcelStage::cancelled);
      return;
    }
    try {
      // Without a sink the parcel has not been accepted yet, so content arriving now fails it.
      if (!l.sink || !mayReceive(p)) {
        if (c) sink->drop(c);
        invalidData();
      }
      if (c)
        l.sink->data(*l.rx, c);
      else
        l.sink->consume(*l.rx, kind, payload);
      if (kind == kindParcelEnd) {
        // Must come before endIncoming, which resets l.rx.
        p.noteTransfer(l.rx->done, clock::now() - clock::time_point(clock::duration(l.rx->moving.load())));
        endIncoming(l, parcelStage::saved);
        p.queue(kindParcelSaved, id);
      }
    } catch (const std::exception&) {
      // Only this parcel fails: its staging goes, the sender hears of it, the session goes on.
      endIncoming(l, parcelStage::failed);
      p.queue(kindParcelFailed, id);
    }
    return;
  }

  deliveryPtr t = l.tx;
  if (!t || t->id != id || t->finished) return;
  if (kind == kindParcelAccept) {
    // Outside the try above, so a second accept is not confined to this parcel: the error leaves
    // frame().
    if (t->accepted) invalidData();
    t->accepted = true;
    t->yes.close();
  } else if (kind == kindParcelSaved) {
    if (!t->commit) invalidData();
    // Before finish, which wakes the producer: it must see `delivered`, or it would send a cancel
    // after a successful save.
    t->delivered = true;
    finish(t.get(), parcelStage::delivered);
  } else if (kind == kindParcelRefused) {
    finish(t.get(), parcelStage::declined);
  } else if (kind == kindParcelFailed) {
    finish(t.get(), parcelStage::failed);
  }
}

// An offer, under l.mu.
void parcelBook::incoming(parcelLink& l, peer& p, int64_t id, const std::string& payload) {
  auto o = parseParcelOffer(payload);
  // Ids must rise: after 3, another 3 or a 2 is an error, while 4 or 9 is accepted. The mark moves
  // even if the offer is then refused.
  if (id <= p.parcels.last || !o) invalidData();
  p.parcels.last = id;
  // A second offer is refused while one is awaiting an answer or being received.
  if (!l.rx && mayReceive(p)) {
    auto d = std::make_shared<delivery>();
    d->peer = p.shared_from_this();
    d->link = linkOf(p);
    d->id = id;
    d->incoming = true;
    d->name = o->name;
    d->count = o->count;
    d->total = o->total;
    d->stage = parcelStage::awaiting;
    if (intake.tryPut(d)) {
      l.rx = std::move(d);
      return;
    }
  }
  p.queue(kindParcelRefused, id);
}

void parcelBook::decide(const deliveryPtr& d, const std::string& folder) {
  if (!d || !d->incoming) return;
  parcelLink& l = *d->link;
  peer& p = *d->peer;
  std::lock_guard lock(l.mu);
  // The parcel may have ended while the question was open, or have been answered already.
  if (l.rx != d || d->accepted) return;
  if (folder.empty() || !mayReceive(p)) {
    endIncoming(l, parcelStage::declined);
    p.queue(kindParcelRefused, d->id);
    return;
  }
  try {
    if (folder[0] != '/' || !makeFolders(folder)) invalidData();
    auto staging = stagingDir::create(records_, folder);
    if (!staging) throw abortError(staging.err());
    fs::path root = staging->path();
    // Several top-level items are gathered in one dated folder; a single item goes straight into
    // the staging folder.
    if (d->count > 1) {
      root /= wrapperName(std::chrono::system_clock::now());
      if (::mkdir(root.c_str(), 0700) != 0) throw abortError(error::sys(root.string(), errno));
    }
    l.sink = std::make_shared<parcelSink>(folder, std::move(*staging), root);
    d->accepted = true;
    d->stage = parcelStage::receiving;
    d->moving = clock::now().time_since_epoch().count();
    p.queue(kindParcelAccept, d->id);
  } catch (const std::exception&) {
    endIncoming(l, parcelStage::failed);
    p.queue(kindParcelFailed, d->id);
  }
}

void parcelBook::cancel(const deliveryPtr& d) {
  if (!d) return;
  parcelLink& l = *d->link;
  std::lock_guard lock(l.mu);
  if (d->finished || d->commit) return;
  if (l.rx == d) {
    endIncoming(l, parcelStage::cancelled);
    // The sender takes this as declined, even when the parcel had been accepted before.
    d->peer->queue(kindParcelRefused, d->id);
    return;
  }
  // Ending it is enough: a producer at work sees `over` close and sends the cancel frame itself.
  finish(d.get(), parcelStage::cancelled);
}

void parcelBook::stop(peer& p) {
  std::shared_ptr<parcelLink> link;
  {
    std::lock_guard lock(linksMu_);
    auto it = links_.find(&p);
    if (it == links_.end()) return;
    link = std::move(it->second);
    links_.erase(it);
  }
  parcelLink& l = *link;
  std::lock_guard lock(l.mu);
  // For a deliver() that fetched the link before it was erased: it sees the flag under this lock
  // and returns null.
  l.stopped = true;
  blameLink(l.tx.get());
  blameLink(l.rx.get());
  // l.tx is left in place; its producer wakes, clears it and finds the queue empty.
  if (l.tx) finish(l.tx.get(), l.tx->commit ? parcelStage::unconfirmed : parcelStage::failed);
  for (auto& w : l.waiting) {
    blameLink(w.get());
    finish(w.get(), parcelStage::failed);
    w->paths.clear();
  }
  l.waiting.clear();
  endIncoming(l, parcelStage::failed);
}

}  // namespace ferrow
