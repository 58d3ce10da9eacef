/*
 * Runs window, atom and selection queries over one xcb connection, each blocking until the server
 * replies. A failed request yields an empty or zero result instead of an error, so callers check
 * ok() to notice a lost connection. The constructor returns early when connecting fails, leaving
 * root and window at 0. Atom lookups in both directions fill the same pair of maps, which need no
 * expiry because an atom keeps its name while the connection lives.
 */
#include "platform/qt/x11link.h"

#include <xcb/res.h>

#include <cstdlib>
#include <memory>

namespace ferrow {
namespace {

template <class T>
using reply = std::unique_ptr<T, decltype(&std::free)>;

// Replies from xcb are malloc'ed and belong to the caller. A null reply, meaning the request
// failed, may be wrapped too.
template <class T>
reply<T> own(T* r) {
  return reply<T>(r, &std::free);
}

}  // namespace

x11Link::x11Link(const char* display) {
  int screen = 0;
  conn_ = xcb_connect(display, &screen);
  if (xcb_connection_has_error(conn_)) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  window_ = xcb_generate_id(conn_);
  uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  auto ext = xcb_get_extension_data(conn_, &xcb_res_id);
  if (ext && ext->present) {
    auto version = own(xcb_res_query_version_reply(conn_, xcb_res_query_version(conn_, 1, 2), nullptr));
    // Client ids need X-Resource 1.2: a server at 1.1 leaves xres_ false, and clientPid then
    // answers 0.
    xres_ = version && (version->server_major > 1 || version->server_minor >= 2);
  }
  // Requests are only buffered until now, and without X-Resource no reply has forced the window's
  // creation out.
  xcb_flush(conn_);
}

x11Link::~x11Link() {
  if (conn_) xcb_disconnect(conn_);
}

xcb_atom_t x11Link::atom(std::string_view name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  auto r = own(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (a != XCB_ATOM_NONE) {
    atoms_.emplace(name, a);
    names_.emplace(a, name);
  }
  return a;
}

std::vector<std::string> x11Link::atomNames(const std::vector<xcb_atom_t>& atoms) {
  std::vector<std::string> out(atoms.size());
  // All requests go out before the first reply is read, so many unknown atoms cost about one round
  // trip. The index kept with each cookie puts the name back in its atom's place.
  std::vector<std::pair<size_t, xcb_get_atom_name_cookie_t>> asked;
  for (size_t i = 0; i < atoms.size(); ++i) {
    auto it = names_.find(atoms[i]);
    if (it != names_.end())
      out[i] = it->second;
    else
      asked.emplace_back(i, xcb_get_atom_name(conn_, atoms[i]));
  }
  for (auto& [i, cookie] : asked) {
    auto r = own(xcb_get_atom_name_reply(conn_, cookie, nullptr));
    if (!r) continue;
    out[i].assign(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
    names_.emplace(atoms[i], out[i]);
    atoms_.emplace(out[i], atoms[i]);
  }
  return out;
}

std::string x11Link::property(xcb_window_t window, xcb_atom_t property, std::size_t limit) {
  auto r = own(xcb_get_property_reply(conn_,
                                      xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                                       0, static_cast<uint32_t>((limit + 3) / 4)),
                                      nullptr));
  if (!r || r->type == XCB_ATOM_NONE || r->bytes_after > 0) return {};
  auto n = static_cast<size_t>(xcb_get_property_value_length(r.get()));
  // The request counts in units of four bytes, rounded up: a limit of 5 asks for 8 bytes, so a
  // 6-byte value arrives whole and has to be rejected here.
  if (n > limit) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), n);
}

xcb_window_t x11Link::windowProperty(xcb_window_t window, xcb_atom_t property) {
  auto r = own(xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
  // A property of another type comes back with its real format but no data, so the length is
  // checked as well.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return 0;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
}

xcb_window_t x11Link::selectionOwner(xcb_atom_t selection) {
  auto r = own(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr));
  return r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
}

int x11Link::clientPid(xcb_window_t window) {
  if (!xres_ || window == XCB_WINDOW_NONE) return 0;
  xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto r = own(xcb_res_query_client_ids_reply(conn_, xcb_res_query_client_ids(conn_, 1, &wanted), nullptr));
  if (!r) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
      return static_cast<int>(*xcb_res_client_id_value_value(it.data));
  }
  return 0;
}

}  // namespace ferrow
