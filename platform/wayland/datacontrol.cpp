/*
 * Watches and sets the Wayland clipboard over a connection of its own, through whichever of two
 * data-control protocols the compositor offers. open() binds the protocol and takes in the current
 * selection; start() reports that selection and starts the thread whose loop, run(), flushes
 * requests, dispatches events and serves writes. mu_ guards the state and the connection, and the
 * loop lets go of it only while polling, so every event handler runs with it held. Another
 * client's selection goes to the listener as an offerSource, which asks receive() for a pipe and
 * reads it outside the lock. Own writes go through setSelection(), whose sync tells the echo of a
 * write from a real change.
 */
#include "platform/wayland/datacontrol.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "ext-data-control-v1.h"
#include "wlr-data-control-unstable-v1.h"

namespace ferrow {
namespace {

// Both protocols are the same protocol under two names: one set of opcodes and event layouts
// serves either, with the interfaces of the one bound.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

constexpr const char* extName = "ext_data_control_manager_v1";
constexpr const char* wlrName = "zwlr_data_control_manager_v1";
// wlr's second version adds the primary selection, which we ignore but must then accept.
constexpr uint32_t wlrVersion = 2;

// libwayland calls the entry at the position of the event's opcode, so the order of the fields
// must be the protocol's order of events. Plain wl_proxy pointers let one set of handlers serve
// both protocols.
struct deviceEvents {
  void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
  void (*selection)(void*, wl_proxy*, wl_proxy*);
  void (*finished)(void*, wl_proxy*);
  void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct sourceEvents {
  void (*send)(void*, wl_proxy*, const char*, int32_t);
  void (*cancelled)(void*, wl_proxy*);
};
struct offerEvents {
  void (*offer)(void*, wl_proxy*, const char*);
};
// An event added to a protocol would make its generated table longer than ours. The size checks
// catch that, but not a changed order.
static_assert(sizeof(deviceEvents) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(deviceEvents) == sizeof(zwlr_data_control_device_v1_listener));
static_assert(sizeof(sourceEvents) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(offerEvents) == sizeof(ext_data_control_offer_v1_listener));

// libwayland keeps the pointer to the table and does not copy it, so the table must outlive the
// proxy. The callers therefore pass static ones.
template <class Events>
void listen(wl_proxy* proxy, const Events& events, void* data) {
  wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Events*>(&events)), data);
}

// Sends the destructor request and frees the proxy in one call; the pointer is dead afterwards.
// Null is ignored.
void destroyProxy(wl_proxy* proxy, uint32_t opcode) {
  if (proxy)
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

// One selection of another client, read through pipes.
class offerSource final : public cancellableSource {
 public:
  // Keeps the selection's number, not its proxy, which dataControl may destroy while this source
  // still exists. The control itself must outlive the source.
  offerSource(dataControl& control, std::uint64_t selection, std::vector<std::string> mimes)
      : control_(control),
        selection_(selection),
        mimes_(std::move(mimes)),
        cancel_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~offerSource() override {
    if (cancel_ >= 0) close(cancel_);
  }
  offerSource(const offerSource&) = delete;
  offerSource& operator=(const offerSource&) = delete;

  std::optional<std::vector<std::string>> targets() override { return mimes_; }
  readResult read(const std::string& target, std::size_t limit) override {
    pollfd p{cancel_, POLLIN, 0};
    // The eventfd is never drained, so a cancel is final: it ends a read under way, and each later
    // read returns here without sending a request.
    if (cancel_ < 0 || poll(&p, 1, 0) > 0) return {};
    int fd = control_.receive(selection_, target);
    if (fd < 0) return {};
    // mu_ is free again by now, which matters because the event thread needs it to send the
    // request that makes the owner write.
    return readPipe(fd, limit, cancel_);
  }
  void cancel() override {
    uint64_t one = 1;
    if (cancel_ >= 0) (void)!write(cancel_, &one, sizeof one);
  }

 private:
  dataControl& control_;
  std::uint64_t selection_;
  std::vector<std::string> mimes_;
  int cancel_;
};

// Returns null and fills why on failure; on success why is left alone.
std::unique_ptr<dataControl> dataControl::open(const std::string& display, std::string* why) {
  auto say = [&](const char* text) {
    if (why) *why = text;
    return nullptr;
  };
  std::unique_ptr<dataControl> d(new dataControl);
  d->display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (!d->display_) return say("no Wayland compositor answers");
  d->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d->wake_ < 0) return say("cannot make an eventfd");

  // Declared after d, so an early return unlocks mu_ before it destroys d, whose destructor locks
  // mu_ again.
  std::lock_guard lock(d->mu_);
  static const wl_registry_listener registryEvents{onGlobal, onGlobalRemove};
  d->registry_ = wl_display_get_registry(d->display_);
  wl_registry_add_listener(d->registry_, &registryEvents, d.get());
  // The registry announces its globals before the roundtrip ends, so onGlobal has set manager_ and
  // seat_ by the next line if the compositor has them.
  if (wl_display_roundtrip(d->display_) < 0) return say("the Wayland compositor closed the connection");
  if (!d->manager_) return say("the compositor offers no data-control");
  if (!d->seat_) return say("the compositor has no seat");

  const wl_interface* device =
      d->ext_ ? &ext_data_control_device_v1_interface : &zwlr_data_control_device_v1_interface;
  d->device_ = wl_proxy_marshal_flags(d->manager_, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, device,
                                      wl_proxy_get_version(d->manager_), 0, nullptr, d->seat_);
  static const deviceEvents events{onDataOffer, onSelection, onFinished, onPrimarySelection};
  listen(d->device_, events, d.get());
  // The selection at start comes right after binding.
  if (wl_display_roundtrip(d->display_) < 0) return say("the Wayland compositor closed the connection");
  // The selection taken in by the second roundtrip has not been reported, because started_ is
  // still false; start() hands it over.
  return d;
}

// The lock is released before the join, since run() has to take it again after its poll to see
// stop_. The listener is dropped only once the thread can no longer call it.
void dataControl::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  started_ = false;
  listener_ = nullptr;
}

dataControl::~dataControl() {
  stop();
  if (display_) {
    // Dispatching here may still call the handlers, so it comes after stop() and before the
    // proxies they use are destroyed.
    std::lock_guard lock(mu_);
    // Events read but not dispatched may hold offers, which are ours to destroy.
    wl_display_dispatch_pending(display_);
    // These offers were announced but not yet named by a selection event. An offer is either here
    // or in current_, so none is destroyed twice.
    for (auto& [proxy, mimes] : introduced_) destroyProxy(proxy, EXT_DATA_CONTROL_OFFER_V1_DESTROY);
    destroyProxy(current_.proxy, EXT_DATA_CONTROL_OFFER_V1_DESTROY);
    for (auto& [proxy, items] : sources_) destroyProxy(proxy, EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
    destroyProxy(device_, EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
    destroyProxy(manager_, EXT_DATA_CONTROL_MANAGER_V1_DESTROY);
    // The seat was bound at version 1, which has no release request, so only the local proxy is
    // freed.
    if (seat_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (registry_) wl_registry_destroy(registry_);
    // Disconnecting does not send queued requests, so the destructor requests need this flush.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
  if (wake_ >= 0) close(wake_);
}

std::string_view dataControl::protocol() const {
  return ext_ ? "ext-data-control-v1" : "wlr-data-control-unstable-v1";
}

void dataControl::start(selectionListener listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
  started_ = true;
  // The selection found at start is marked with true, later ones with false. It is reported on the
  // caller's thread with mu_ held, so no event can come in between; without a selection the
  // listener is not called.
  if (current_.proxy) listener_(std::make_shared<offerSource>(*this, selection_, current_.mimes), true);
  reported_ = true;
  thread_ = std::jthread([this] { run(); });
}

void dataControl::wake() {
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

bool dataControl::setSelection(const std::vector<clipItem>& items, const std::function<void()>& published) {
  std::lock_guard lock(mu_);
  // The requests below are only queued, so true means that the write was handed over, not that the
  // compositor has accepted it.
  if (dead_) return false;
  const wl_interface* source =
      ext_ ? &ext_data_control_source_v1_interface : &zwlr_data_control_source_v1_interface;
  wl_proxy* s = wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE, source,
                                       wl_proxy_get_version(manager_), 0, nullptr);
  if (!s) return false;
  static const sourceEvents events{onSend, onCancelled};
  listen(s, events, this);
  own o;
  for (const auto& [mime, bytes] : items) {
    // For a type given twice the first bytes win and the type is offered once.
    if (o.items.count(mime)) continue;
    // Shared bytes can outlive the source, so a transfer may go on after onCancelled has erased
    // it.
    o.items.emplace(mime, std::make_shared<const std::string>(bytes));
    wl_proxy_marshal_flags(s, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, wl_proxy_get_version(s), 0,
                           mime.c_str());
  }
  sources_.emplace(s, std::move(o));
  wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                         wl_proxy_get_version(device_), 0, s);
  ownSource_ = s;
  // The echo of this write, if the compositor sends one, comes before the answer to this sync.
  ++unconfirmed_;
  static const wl_callback_listener synced{onSynced};
  wl_callback_add_listener(wl_display_sync(display_), &synced, this);
  // Runs with mu_ held, so the event thread cannot handle an event caused by this write before the
  // callback has returned.
  if (published) published();
  wake();  // the event thread flushes
  return true;
}

// Returns the read end of a pipe, which the caller then owns, or -1. The number check keeps a
// source made for an older selection from getting the data of a newer one.
int dataControl::receive(std::uint64_t selection, const std::string& mime) {
  std::lock_guard lock(mu_);
  if (dead_ || selection != selection_ || !current_.proxy) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  wl_proxy_marshal_flags(current_.proxy, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
                         wl_proxy_get_version(current_.proxy), 0, mime.c_str(), fds[1]);
  // An open write end on our side would also keep the reader from ever seeing the end of the data.
  close(fds[1]);  // the request holds its own copy until it is sent
  wake();
  return fds[0];
}

// Once dead_ is set, the loop ends, setSelection returns false and receive returns -1.
bool dataControl::connectionBroken() {
  if (wl_display_get_error(display_) == 0) return false;
  dead_ = true;
  return true;
}

// Reports each selection at most once; a cleared selection is reported as a source without types.
// On the event thread the listener must not read from the source, since that would block the
// thread that has to send the request.
void dataControl::report() {
  if (reported_ || !started_) return;
  reported_ = true;
  std::vector<std::string> mimes = current_.proxy ? current_.mimes : std::vector<std::string>{};
  listener_(std::make_shared<offerSource>(*this, selection_, std::move(mimes)), false);
}

void dataControl::run() {
  blockBrokenPipes();
  std::unique_lock lock(mu_);
  while (!stop_ && !dead_) {
    // prepare_read fails while events are still queued, so they are dispatched until it succeeds.
    // After that, the poll below must be followed by either read_events or cancel_read.
    while (wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) break;
    if (connectionBroken()) break;
    std::vector<pollfd> fds{{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    // EAGAIN means the socket is full. Waiting for POLLOUT as well brings the loop back here to
    // send the rest.
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) fds[0].events |= POLLOUT;
    writer_.want(fds);
    int timeout = writer_.nextTimeoutMs();
    // The only point where the loop gives up mu_, and so where other threads get to write or to
    // ask for data. The first two entries of fds keep their places because they are checked by
    // index afterwards.
    lock.unlock();
    int n = poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      // This only moves events from the socket to the queue; the handlers run in the dispatch
      // below.
      if (wl_display_read_events(display_) < 0) connectionBroken();
    } else {
      wl_display_cancel_read(display_);
    }
    // One read sets the eventfd back to zero, so several wakes cost a single round. The next round
    // flushes what they queued.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
    if (wl_display_dispatch_pending(display_) < 0) connectionBroken();
    writer_.service();
    // Checked last, so events that arrived together with the hangup are still handled.
    if (fds[0].revents & (POLLHUP | POLLERR)) dead_ = true;
  }
}

// ---- Events

void dataControl::onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface,
                           uint32_t version) {
  auto* d = static_cast<dataControl*>(self);
  // The ext protocol wins in either order: announced second, it replaces the wlr manager;
  // announced first, it keeps the branch below from binding wlr.
  if (std::strcmp(interface, extName) == 0) {
    if (d->manager_ && !d->ext_) destroyProxy(d->manager_, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
    d->manager_ =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    d->ext_ = true;
  } else if (std::strcmp(interface, wlrName) == 0 && !d->manager_) {
    d->manager_ = static_cast<wl_proxy*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, wlrVersion)));
  } else if (std::strcmp(interface, "wl_seat") == 0 && !d->seat_) {
    // The first seat is the default one.
    d->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}

// Has to exist although it does nothing, because libwayland aborts on a null entry in a listener
// table.
void dataControl::onGlobalRemove(void*, wl_registry*, uint32_t) {}

void dataControl::onDataOffer(void* self, wl_proxy*, wl_proxy* offer) {
  auto* d = static_cast<dataControl*>(self);
  // Creates an empty list for the offer. Its types arrive as separate events before a selection
  // names it, so the listener must be attached here, or they would be lost.
  d->introduced_[offer];
  static const offerEvents events{onOfferType};
  listen(offer, events, self);
}

void dataControl::onOfferType(void* self, wl_proxy* offer, const char* mime) {
  auto* d = static_cast<dataControl*>(self);
  auto it = d->introduced_.find(offer);
  if (it != d->introduced_.end()) it->second.emplace_back(mime);
}

// A null offer means that the clipboard is empty. The previous offer is destroyed first, as only
// the current one can still be read.
void dataControl::onSelection(void* self, wl_proxy*, wl_proxy* offer) {
  auto* d = static_cast<dataControl*>(self);
  destroyProxy(d->current_.proxy, EXT_DATA_CONTROL_OFFER_V1_DESTROY);
  d->current_ = {};
  if (offer) {
    auto it = d->introduced_.find(offer);
    d->current_.proxy = offer;
    if (it != d->introduced_.end()) {
      d->current_.mimes = std::move(it->second);
      d->introduced_.erase(it);
    }
  }
  // From here on receive() turns away sources made for the previous selection.
  ++d->selection_;
  d->reported_ = false;
  // While an own write is unconfirmed this may be its echo; the answer to its sync decides.
  if (d->unconfirmed_ == 0) d->report();
}

void dataControl::onPrimarySelection(void* self, wl_proxy*, wl_proxy* offer) {
  auto* d = static_cast<dataControl*>(self);
  // The primary selection's offers were introduced like any other, so they are removed from the
  // list and destroyed here, or they would pile up.
  if (!offer) return;
  d->introduced_.erase(offer);
  destroyProxy(offer, EXT_DATA_CONTROL_OFFER_V1_DESTROY);
}

// The device is no longer usable after this event, so it is treated like a lost connection.
void dataControl::onFinished(void* self, wl_proxy*) {
  static_cast<dataControl*>(self)->dead_ = true;
}

// The descriptor is ours to close. Closing it unwritten gives the asking client an empty result
// instead of leaving it waiting.
void dataControl::onSend(void* self, wl_proxy* source, const char* mime, int32_t fd) {
  auto* d = static_cast<dataControl*>(self);
  auto it = d->sources_.find(source);
  if (it == d->sources_.end()) {
    close(fd);
    return;
  }
  auto item = it->second.items.find(std::string_view(mime));
  if (item == it->second.items.end()) {
    close(fd);
    return;
  }
  // Only queued here: writing to a slow reader in this handler would hold mu_ and stop all other
  // events.
  d->writer_.add(fd, item->second);
}

void dataControl::onCancelled(void* self, wl_proxy* source) {
  auto* d = static_cast<dataControl*>(self);
  // A second own write cancels the source of the first; ownSource_ then already names the newer
  // one and has to stay.
  if (d->ownSource_ == source) d->ownSource_ = nullptr;
  d->sources_.erase(source);
  destroyProxy(source, EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
}

void dataControl::onSynced(void* self, wl_callback* callback, uint32_t) {
  auto* d = static_cast<dataControl*>(self);
  wl_callback_destroy(callback);
  // After two quick writes the count is 2: the first answer lowers it to 1 and decides nothing,
  // the second reaches 0 and settles both.
  if (--d->unconfirmed_ > 0) return;
  // Ours still holds the selection: whatever came before is replaced by it, and its echo is no
  // change. Otherwise another client took the selection after our write.
  if (d->ownSource_) d->reported_ = true;
  // Does nothing if no selection event came since the last report, as reported_ is then still
  // true.
  d->report();
}

}  // namespace ferrow
