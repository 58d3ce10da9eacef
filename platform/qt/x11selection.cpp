#include "platform/qt/x11selection.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// WORKAROUND: QClipboard's X11 reader waits 5 s for every request an owner leaves unanswered,
// keeps nothing from a request that timed out and asks for TARGETS again before each read. Measured
// with Qt 6.4 under Xvfb against an owner that never answers: formats() 5 s, hasText() 10 s,
// text() 15 s, so one capture would freeze the app for half a minute. It also reports browsers'
// links (text/x-moz-url) as text/uri-list and folds UTF8_STRING and STRING into text/plain. We therefore
// read other clients' selections here, on a connection of our own, with one deadline per request,
// and leave Qt only its own content and the writing. All of it runs on a reader thread (see
// x11reader.h), never on the main thread.

namespace ferrow {
namespace {

using clock = std::chrono::steady_clock;

struct freeer {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using owned = std::unique_ptr<T, freeer>;

enum class waited { got, timedOut, cancelled };

// Waits for an event of the link that pred accepts; other events are dropped (the window is ours
// alone and answers nothing).
template <class Pred>
waited awaitEvent(x11Link& link, int interrupt, clock::time_point deadline, Pred pred) {
  for (;;) {
    while (auto* raw = xcb_poll_for_event(link.conn())) {
      owned<xcb_generic_event_t> e(raw);
      if (pred(e.get())) return waited::got;
    }
    if (!link.ok()) return waited::timedOut;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return waited::timedOut;
    pollfd p[2]{{xcb_get_file_descriptor(link.conn()), POLLIN, 0}, {interrupt, POLLIN, 0}};
    poll(p, interrupt >= 0 ? 2 : 1, static_cast<int>(left));
    if (interrupt >= 0 && (p[1].revents & POLLIN)) return waited::cancelled;
  }
}

readResult::status failed(waited w) {
  return w == waited::cancelled ? readResult::cancelled : readResult::timedOut;
}

}  // namespace

xcb_atom_t x11Selection::property() {
  return link_.atom(second_ ? "FERROW_SELECTION_2" : "FERROW_SELECTION");
}

readResult x11Selection::convert(xcb_atom_t target, std::size_t limit) {
  auto* c = link_.conn();
  auto deadline = clock::now() + selectionTimeout;
  xcb_window_t window = link_.window();
  xcb_atom_t clipboard = link_.atom("CLIPBOARD");
  xcb_atom_t property = this->property();
  // Answers to earlier requests that came too late are stale now.
  while (auto* stale = xcb_poll_for_event(c)) std::free(stale);
  xcb_delete_property(c, window, property);
  xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  // Whatever ends the request early may leave an owner writing into the property.
  auto abandon = [&](readResult::status why) {
    second_ = !second_;
    return readResult{why, {}};
  };

  xcb_atom_t answered = XCB_ATOM_NONE;
  waited w = awaitEvent(link_, interrupt_, deadline, [&](xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
    if (n->requestor != window || n->selection != clipboard || n->target != target) return false;
    answered = n->property;
    return true;
  });
  if (w != waited::got) return abandon(failed(w));
  if (answered == XCB_ATOM_NONE) return {readResult::refused, {}};

  // Reads and deletes the property; deleting is also what asks an INCR owner for its next chunk.
  auto take = [&](xcb_atom_t& type, std::string& out, size_t room) -> int {
    uint32_t words = static_cast<uint32_t>(room / 4 + 1);
    owned<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, answered, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    if (!r) return -1;
    type = r->type;
    auto n = static_cast<size_t>(xcb_get_property_value_length(r.get()));
    if (r->bytes_after > 0 || n > room) return -2;
    out.append(static_cast<const char*>(xcb_get_property_value(r.get())), n);
    return static_cast<int>(n > 0);
  };

  std::string bytes;
  xcb_atom_t type = XCB_ATOM_NONE;
  int got = take(type, bytes, limit);
  if (got == -2) {
    xcb_delete_property(c, window, answered);
    return {readResult::tooLarge, {}};
  }
  if (got < 0) return {readResult::refused, {}};
  if (type != link_.atom("INCR")) return {readResult::ok, std::move(bytes)};

  // Incremental transfer: chunks until an empty one, all within the request's one deadline.
  bytes.clear();
  for (;;) {
    w = awaitEvent(link_, interrupt_, deadline, [&](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return n->window == window && n->atom == answered && n->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (w != waited::got) return abandon(failed(w));
    std::string chunk;
    got = take(type, chunk, limit - bytes.size());
    if (got == -2) {
      // Owners give up on their own once we stop taking chunks.
      xcb_delete_property(c, window, answered);
      xcb_flush(c);
      return abandon(readResult::tooLarge);
    }
    if (got < 0) return {readResult::refused, {}};
    if (got == 0) return {readResult::ok, std::move(bytes)};
    bytes += chunk;
  }
}

std::optional<std::vector<std::string>> x11Selection::targets() {
  if (!link_.ok()) return std::vector<std::string>{};
  // An owner that exited leaves no owner: nothing to ask.
  if (link_.selectionOwner(link_.atom("CLIPBOARD")) == XCB_WINDOW_NONE) return std::vector<std::string>{};
  auto r = convert(link_.atom("TARGETS"), 4 * 4096);
  if (r.state == readResult::timedOut || r.state == readResult::cancelled) return std::nullopt;
  std::vector<xcb_atom_t> atoms(r.bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), r.bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  auto names = link_.atomNames(atoms);
  std::vector<std::string> out;
  for (auto& n : names)
    if (!n.empty()) out.push_back(std::move(n));
  return out;
}

readResult x11Selection::read(const std::string& target, std::size_t limit) {
  if (!link_.ok()) return {};
  return convert(link_.atom(target), limit);
}

}  // namespace ferrow
