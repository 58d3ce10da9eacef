#pragma once
// A connection to the X server of our own, beside Qt's. Reading another client's selection on it
// keeps Qt's clipboard code out of the way (see x11selection.cpp); window and client queries use
// it too. Plain xcb, main thread only.
#include <xcb/xcb.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

class x11Link {
 public:
  explicit x11Link(const char* display);
  ~x11Link();
  x11Link(const x11Link&) = delete;
  x11Link& operator=(const x11Link&) = delete;

  bool ok() const { return conn_ && !xcb_connection_has_error(conn_); }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }
  // An input-only window of ours that receives selection data.
  xcb_window_t window() const { return window_; }

  xcb_atom_t atom(std::string_view name);
  // Names of many atoms in one round of requests; "" for those the server does not know.
  std::vector<std::string> atomNames(const std::vector<xcb_atom_t>& atoms);

  // A property's raw bytes, up to limit bytes; empty when absent or larger.
  std::string property(xcb_window_t window, xcb_atom_t property, std::size_t limit = 65536);
  xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t property);
  xcb_window_t selectionOwner(xcb_atom_t selection);
  // The process id of the client that created the window (X-Resource), 0 when unknown.
  int clientPid(xcb_window_t window);

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  bool xres_ = false;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
  std::map<xcb_atom_t, std::string> names_;
};

}  // namespace ferrow
