#include "session/parcels.h"

#include "session/peer.h"

namespace ferrow {

parcelBytes parcelBytesOf(std::string envelope) {
  auto s = std::make_shared<const std::string>(std::move(envelope));
  return {std::shared_ptr<const char>(s, s->data()), s->size()};
}

void refuseParcels::frame(peer& p, conn& r, frameKind kind, int64_t id) {
  std::string payload = readParcelPayload(r, kind);
  if (kind != kindParcelOffer) return;  // nothing of ours is in progress for any other frame

  if (id <= p.parcels.last || !parseParcelOffer(payload)) invalidData();
  p.parcels.last = id;
  p.queue(kindParcelRefused, id);
}

}  // namespace ferrow
