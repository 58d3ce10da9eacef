#include "session/peer.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/scope.h"
#include "base/tasks.h"
#include "base/timed.h"
#include "core/fileissue.h"
#include "core/locale.h"
#include "session/hub.h"
#include "wire/hello.h"

namespace ferrow {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

[[noreturn]] void cancelled() {
  throw abortError("session closed", std::make_error_code(std::errc::operation_canceled));
}

}  // namespace

peer::peer(sessionHub& h, connPtr conn, node other, sessionSetup setup)
    : owner(h),
      router(std::move(setup.router)),
      dual(std::move(setup.lanes)),
      c(std::move(conn)),
      remote(std::move(other)),
      remember(std::move(setup.remember)),
      parcelFrames_(h.parcels()),
      role_(setup.role),
      proofChecked_(std::move(setup.proofChecked)) {}

std::optional<error> peer::failure() const {
  std::lock_guard lock(failureMu_);
  return failure_;
}

bool peer::queue(frameKind kind, int64_t id, std::shared_ptr<const clip> x, int64_t version) {
  if (outgoing.tryPut(outFrame{kind, id, std::move(x), version})) return true;
  Close();
  return false;
}

void peer::Close() {
  // Cleared first, so that broadcasts pass over the session while its connections are still being
  // closed. Close() may run several times and from different threads.
  ready = false;
  connPtr moved;
  {
    std::lock_guard lock(routedMu_);
    closed_ = true;
    moved = routed_;
  }
  if (moved) moved->close();
  closeIn();
  closeOut();
  c->close();
}

connPtr peer::routed() const {
  std::lock_guard lock(routedMu_);
  return routed_;
}

void peer::setRouted(connPtr moved) {
  bool closed;
  {
    // closed_ and routed_ change under one lock, so either Close() finds the new connection or
    // this call finds closed_ set. Without that, a route chosen during a Close() would stay open.
    std::lock_guard lock(routedMu_);
    routed_ = moved;
    closed = closed_;
  }
  // A Close that ran before did not see it.
  if (closed) moved->close();
}

clip peer::offered() const {
  std::lock_guard lock(mu_);
  return offered_;
}

bool peer::offers(int64_t id) const {
  std::lock_guard lock(mu_);
  return offered_.kind == clipOffer && offered_.id == id;
}

void peer::setOffered(clip x) {
  std::lock_guard lock(mu_);
  offered_ = std::move(x);
}

clip peer::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

bool peer::serving(int64_t id) const {
  std::lock_guard lock(mu_);
  return available_.kind == clipFiles && available_.id == id;
}

clip peer::setAvailable(clip x) {
  std::lock_guard lock(mu_);
  return std::exchange(available_, std::move(x));
}

int64_t peer::requested() const {
  std::lock_guard lock(mu_);
  return request_;
}

void peer::endPaste() {
  std::lock_guard lock(mu_);
  dest_.clear();
  request_ = 0;
}

bool peer::pull(const std::string& folder, const clip& offer) {
  // Without a file receiver the stream that answers could not be taken.
  if (!owner.files().receiveFiles) return false;
  {
    std::lock_guard lock(mu_);
    if (!ready || !allow(*owner.settings.get(), direction::receive, remote) || folder.empty() ||
        offer.id != offered_.id || offered_.kind != clipOffer || request_ != 0)
      return false;
    request_ = offer.id;
    dest_ = folder;
  }
  return queue(kindPasteRequest, offer.id);
}

void peer::noteTransfer(int64_t bytes, clock::duration took) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  if (bytes > 0 && us > 0)
    lastSpeed_ = static_cast<int64_t>(static_cast<double>(bytes) * 1e6 / static_cast<double>(us));
}

progressFn peer::meter(std::string name) {
  struct state {
    clock::time_point start = clock::now();
    std::optional<clock::time_point> last;
  };
  return [this, name = std::move(name), s = std::make_shared<state>()](int64_t done, int64_t total) {
    auto now = clock::now();
    if (s->last && now - *s->last <= std::chrono::nanoseconds(159'999'999) && done != total) return;
    s->last = now;
    if (done == total) noteTransfer(total, now - s->start);
    std::string line = transferLine(name, done, total, (now - s->start).count());
    activity.set(line);
    owner.status.fileProgress(line);
  };
}

void peer::run(const std::string& code, const node& own) {
  std::optional<error> abort;
  try {
    body(code, own);
  } catch (const abortError& e) {
    abort = e.err();
  } catch (const std::exception& e) {
    // Not the peer's doing but ours: reported as such; in production the session still ends alone.
    reportBug("session reader", e);
    abort = error{tr("连接中断，等待重连"), std::make_error_code(std::errc::io_error), {}};
  }
  finish(abort);
}

void peer::body(const std::string& code, const node& own) {
  sessionHub& h = owner;
  auto stopped = [&] { return h.paused.load() || blocked(*h.settings.get(), remote); };
  if (stopped()) return;
  // A computer of another overlay account is approved before any proof crosses: a proof is worth
  // an offline search of the code to whoever receives it.
  if (own.UserID != remote.UserID) {
    auto ask = h.ask();
    if (!ask || !ask(remote)) return;
  }

  c->setDeadline(clock::now() + h.times.hello);
  helloResult agreed;
  try {
    agreed = auth(*c, role_, code, own.ID, remote.ID, dual.network != nullptr, router != nullptr);
  } catch (const wrongProof&) {
    if (proofChecked_) proofChecked_(false);
    throw;
  }
  if (proofChecked_) proofChecked_(true);
  dual.capable = agreed.lanes;
  parcels.capable = agreed.parcels;
  ordered_ = agreed.ordered;
  self_ = own.ID;
  if (stopped()) return;

  timed session(c, h.times.readIdle, h.times.writeIdle);
  auto sent = clock::now();
  session.writeAll(&startMarker, 1);
  if (session.readU8() != startMarker) invalidData();
  int64_t rtt = duration_cast<milliseconds>(clock::now() - sent).count();

  connPtr streamConn = c;
  if (agreed.route) {
    node moved = remote;
    if (connPtr winner = router->selectRoute(session, moved, rtt)) {
      setRouted(winner);
      streamConn = std::move(winner);
    }
    h.underLock([&] {
      remote.DeviceKey = moved.DeviceKey;
      remote.Beacon = moved.Beacon;
      remote.VerifiedIPs = moved.VerifiedIPs;
      remote.PathIP = moved.PathIP;
      remote.AdapterKey = moved.AdapterKey;
      remote.AddressTags = moved.AddressTags;
      return true;
    });
  }
  handshake = rtt;
  connPtr stream = std::make_shared<timed>(streamConn, h.times.readIdle, h.times.writeIdle);

  if (stopped()) return;
  if (remember) remember();

  started_ = true;
  readySince_ = clock::now().time_since_epoch().count();
  ready = true;
  h.found(*this);
  h.status.say(tr("已连接 %s", label(remote)));

  doneSignal done;
  std::jthread writer([this, &done, streamConn] { write(streamConn, done); });
  onExit stopWriter{[&] {
    done.close();
    Close();
    writer.join();
  }};
  readFrames(*stream);
}

bool peer::supersedes(clock::duration after) {
  // One that is ending already gives way whatever its age.
  if (!started_ || (ready && clock::now() - clock::time_point(clock::duration(readySince_.load())) < after))
    return false;
  replaced_ = true;
  return true;
}

void peer::finish(const std::optional<error>& abort) {
  sessionHub& h = owner;
  // Its successor has said it is connected; the end of a link already given up tells nothing.
  if (abort && !h.paused && !replaced_) {
    if (receiving_)
      h.status.transferError(tr("接收"), *abort);
    else if (started_) {
      std::string issue = fileIssue(*abort);
      h.status.say(issue.empty() ? tr("连接中断，等待重连") : issue);
    } else if (h.live().empty())
      h.status.say(tr("请确认两端版本及配对码相同"));
  }
  Close();
  parcels.stop.close();
  parcelFrames_->stop(*this);
  h.unregister(this, abort && started_ && !h.paused);
  {
    std::lock_guard lock(failureMu_);
    failure_ = abort;
  }
  ended_.close();
}

void peer::readFrames(conn& r) {
  for (;;) {
    frameKind kind{r.readU8()};
    if (kind == kindKeepAlive) continue;
    int64_t id = r.readI64();
    if (id < 1) invalidData();
    if (isParcelKind(kind) && parcels.capable) {
      parcelFrames_->frame(*this, r, kind, id);
      continue;
    }
    switch (kind) {
      case kindText:
      case kindImage:
      case kindFileOffer:
        readClipFrame(r, kind, id);
        break;
      case kindFileStream:
      case kindLaneStream:
        readFileStream(r, kind, id);
        break;
      case kindVerified: {
        if (!hasOfferTag(id)) answered->store(id);
        if (serving(id)) owner.status.fileNote(tr("%s 已通过文件校验", label(remote)));
        owner.status.say(tr("对端已校验"));
        break;
      }
      case kindPasteRequest:
      case kindLanePaste: {
        std::shared_ptr<const clip> ticket;
        if (kind == kindLanePaste) {
          if (!dual.capable) invalidData();
          auto t = std::make_shared<clip>();
          t->data = read(r, ticketSize);
          ticket = std::move(t);
        }
        queue(kindServeRequest, id, std::move(ticket));
        break;
      }
      case kindFilesUnavailable:
        // Only file offers carry the tag: without it, a text or image we sent was not written.
        if (!hasOfferTag(id)) {
          answered->store(id);
          owner.status.say(tr("%s 未能写入剪贴板", label(remote)));
          break;
        }
        owner.status.fileNote(tr("来源未能读取文件，请在来源设备检查文件权限并重新复制"));
        fileTail(kind, id);
        break;
      case kindWithdrawal:
        fileTail(kind, id);
        break;
      case kindListingRequest:
        if (!hasOfferTag(id)) invalidData();
        queue(kindListingRequest, id);
        break;
      default:
        unsupportedProtocol();
    }
  }
}

void peer::readClipFrame(conn& r, frameKind kind, int64_t id) {
  sessionHub& h = owner;
  // Read in full either way, so the stream stays in step; dropped when the rules say no at
  // either end of the read.
  bool before = allow(*h.settings.get(), direction::receive, remote);
  clip x = readClip(r, kind, id);
  if (!before || !allow(*h.settings.get(), direction::receive, remote)) return;
  if (ordered_ && kind != kindFileOffer) {
    // Older than a copy made or received here since: a frame that waited out the link's fault.
    // It must neither withdraw this computer's offers nor make its newer frames look stale.
    if (id < h.lastStamp()) {
      queue(kindVerified, id);
      return;
    }
    h.witness(id);
  }
  setOffered(kind == kindFileOffer ? x : clip{});
  int64_t v = h.broadcastTo(clip{});
  // Texts and images are answered by the clipboard side, which knows whether the write held.
  if (!h.events.put(event{shared_from_this(), std::move(x), v})) cancelled();
}

void peer::answerClip(int64_t id, bool written) {
  // Files unavailable with an id that lacks the file-offer tag: earlier versions only note it,
  // so the answer costs them nothing.
  queue(written ? kindVerified : kindFilesUnavailable, id);
}

void peer::readFileStream(conn& r, frameKind kind, int64_t id) {
  sessionHub& h = owner;
  std::string folder;
  {
    std::lock_guard lock(mu_);
    if (id != request_ || dest_.empty()) invalidData();
    folder = dest_;
  }
  fileHooks hooks = h.files();
  bool lanes = kind == kindLaneStream;
  // Without a lane owner no ticket was ever handed out, so nothing can have asked for lanes.
  if (!allow(*h.settings.get(), direction::receive, remote) || !hooks.receiveFiles ||
      (lanes && !dual.network))
    invalidData();

  receiving_ = true;
  h.status.fileNote(tr("正在接收来自 %s 的文件", label(remote)));
  activity.set(tr("接收"));
  {
    transferMark running(transfers);
    if (lanes) {
      dual.network->receivePair(*this, id, folder);
    } else {
      // Lanes accepted for this request and not used.
      closeIn();
      hooks.receiveFiles(
          r, folder, [&h](std::string_view s) { h.status.fileNote(s); }, meter(tr("接收")));
    }
  }
  receiving_ = false;
  endPaste();
  queue(kindVerified, id);
}

// What files unavailable (7) and withdrawal (8) share.
void peer::fileTail(frameKind kind, int64_t id) {
  bool withdrawn = false, refused = false;
  {
    std::lock_guard lock(mu_);
    if (kind == kindFilesUnavailable && id == request_) {
      refused = true;
      dest_.clear();
      request_ = 0;
    }
    if (offered_.kind == clipOffer && id == offered_.id) {
      withdrawn = kind == kindWithdrawal && request_ == 0;
      offered_ = clip{};
    }
  }
  if (refused) closeIn();
  if (withdrawn) owner.status.fileNote(tr("来源已撤回通知，请重新复制文件"));
}

}  // namespace ferrow
