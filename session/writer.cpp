// The writer task of a session: the only writer of the stream connection.
#include <system_error>

#include "base/tasks.h"
#include "base/timed.h"
#include "core/locale.h"
#include "session/hub.h"
#include "session/peer.h"

namespace ferrow {

void peer::write(const connPtr& stream, doneSignal& done) {
  sessionHub& h = owner;
  try {
    timed w(stream, h.times.readIdle, h.times.writeIdle);
    ticker keepAlive(h.times.keepAlive);
    enum { fromOutgoing, fromWire, fromTicker, fromDone };
    waitSet sources{&outgoing, &parcels.wire, &keepAlive, &done};
    for (bool on = true; on;) {
      switch (sources.wait()) {
        case fromOutgoing:
          if (auto f = outgoing.tryTake())
            writeFrame(w, *f);
          else
            on = false;  // closed: the session is ending
          break;
        case fromWire:
          if (auto f = parcels.wire.tryTake()) {
            send(w, f->view());
          } else {
            on = false;
          }
          break;
        case fromTicker:
          if (keepAlive.take()) header(w, kindKeepAlive, 0);
          break;
        default:
          on = false;
      }
    }
  } catch (const abortError& e) {
    if (sending_ && !h.paused) h.status.transferError(tr("发送"), e.err());
  } catch (const std::exception& e) {
    reportBug("session writer", e);
    if (sending_ && !h.paused) h.status.transferError(tr("发送"), error{tr("连接中断，等待重连"), {}, {}});
  }
  Close();
}

void peer::writeFrame(conn& w, const outFrame& f) {
  sessionHub& h = owner;
  switch (f.kind) {
    case kindText:
    case kindImage:
    case kindFileOffer:
      if (f.x && !stale(f) && allow(*h.settings.get(), direction::send, remote)) writeClip(w, f.x);
      break;
    case kindKeepAlive:
    case kindVerified:
    case kindFilesUnavailable:
    case kindWithdrawal:
      header(w, f.kind, f.id);
      break;
    case kindPasteRequest:
      if (dual.network && dual.capable && h.settings.get()->Dual) {
        std::string ask = headerBytes(kindLanePaste, f.id) + dual.network->ticket(*this);
        send(w, ask);
      } else {
        header(w, kindPasteRequest, f.id);
      }
      break;
    case kindServeRequest:
      serve(w, f);
      break;
    case kindListingRequest: {
      clip offer = available();
      if (!allow(*h.settings.get(), direction::send, remote)) offer = clip{};
      if (auto listing = h.files().writeListing)
        listing(w, f.id, offer);
      else
        writeEmptyListing(w, f.id);
      break;
    }
    case kindParcelAccept:
    case kindParcelSaved:
    case kindParcelRefused:
    case kindParcelFailed:
      send(w, parcelEnvelope(f.kind, f.id, {}));
      break;
    default:
      break;
  }
}

// A clip that waited in the queue (or behind a write the link held up) while this computer copied
// or received something newer is no longer what its clipboard shows: sent now it would arrive
// after the newer one and overwrite it there. A file offer stays current while it is still the
// one offered to this computer, which a change sent to another computer alone does not replace.
bool peer::stale(const outFrame& f) {
  if (f.kind != kindFileOffer) return f.version != owner.version.load();
  return !serving(f.id);
}

// A paste request the reader accepted: the files of the current offer, or files unavailable.
void peer::serve(conn& w, const outFrame& f) {
  sessionHub& h = owner;
  clip offer = available();
  fileHooks hooks = h.files();
  if (offer.kind != clipFiles || offer.id != f.id || !allow(*h.settings.get(), direction::send, remote) ||
      !hooks.writeFiles) {
    header(w, kindFilesUnavailable, f.id);
    return;
  }
  sending_ = true;
  h.status.fileNote(tr("%s 请求粘贴，正在检查源文件", label(remote)));
  activity.set(tr("发送"));
  {
    transferMark running(transfers);
    bool striped = f.x && dual.network && dual.network->sendPair(*this, w, f.id, f.x->data, offer);
    if (!striped)
      hooks.writeFiles(
          w, f.id, offer.paths, [&h](std::string_view s) { h.status.fileNote(s); }, meter(tr("发送")));
  }
  sending_ = false;
}

}  // namespace ferrow
