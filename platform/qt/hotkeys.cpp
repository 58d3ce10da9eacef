/*
 * Grabs key combinations on the X root window and runs a callback when one is pressed. Adding
 * parses the text, maps key and modifiers through the server's current keyboard tables, and stores
 * the grab only once the server has accepted every variant. The native event filter then matches
 * key events against the stored grabs and queues the callback on Qt's event loop. Grabbing,
 * releasing and matching all depend on the same Num Lock bit, numLock_.
 */
#include "platform/qt/hotkeys.h"

#include <xcb/xcb_keysyms.h>
#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/hotkey.h"

namespace ferrow {
namespace {

constexpr uint8_t badAccess = 10;  // X error: another client holds the grab

constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr xcb_keysym_t keysymAltL = 0xffe9, keysymAltR = 0xffea;
constexpr xcb_keysym_t keysymSuperL = 0xffeb, keysymSuperR = 0xffec;
constexpr xcb_keysym_t keysymF1 = 0xffbe;

// Expects a key that parseHotKey accepted. Function keys count up from F1: "f12" gives 0xffbe + 11
// = 0xffc9.
xcb_keysym_t keysymOf(const std::string& key) {
  if (key == "space") return 0x20;
  if (key.size() == 1) return static_cast<unsigned char>(key[0]);  // Latin-1 keysyms are the letters
  return keysymF1 + static_cast<xcb_keysym_t>(std::atoi(key.c_str() + 1) - 1);
}

using symbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>;

// The modifier bit a key of the given symbols is mapped to; 0 when none.
uint16_t modifierOf(xcb_connection_t* conn, xcb_key_symbols_t* syms, std::initializer_list<xcb_keysym_t> ks) {
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr), &std::free);
  if (!map) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  int per = map->keycodes_per_modifier;
  // The reply is a flat table of eight rows, one per modifier bit, each with per keycodes. A match
  // in row 3 returns 1 << 3 = 8, which is Mod1.
  for (int mod = 0; mod < 8; ++mod)
    for (int i = 0; i < per; ++i) {
      xcb_keycode_t code = codes[mod * per + i];
      // Zero fills unused places in a row and is no key.
      if (code == 0) continue;
      for (int col = 0; col < 4; ++col)
        for (auto k : ks)
          if (xcb_key_symbols_get_keysym(syms, code, col) == k) return static_cast<uint16_t>(1 << mod);
    }
  return 0;
}

}  // namespace

// The QCoreApplication must exist before this object and outlive it, as the destructor also calls
// it to remove the filter.
x11HotKeys::x11HotKeys(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

x11HotKeys::~x11HotKeys() {
  QCoreApplication::instance()->removeNativeEventFilter(this);
  for (const auto& [name, g] : grabs_) ungrab(g);
  xcb_flush(conn_);
}

// X matches a grab's modifiers exactly, so without these variants a hot key would stop working
// while Caps Lock or Num Lock is on.
std::vector<uint16_t> x11HotKeys::lockVariants() const {
  return {0, XCB_MOD_MASK_LOCK, numLock_, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)};
}

void x11HotKeys::ungrab(const grab& g) {
  for (auto code : g.codes)
    for (auto lock : lockVariants())
      xcb_ungrab_key(conn_, code, root_, static_cast<uint16_t>(g.modifiers | lock));
}

hotKeyStatus x11HotKeys::add(std::string_view keys, std::function<void()> pressed) {
  auto combo = parseHotKey(keys);
  if (!combo) return hotKeyStatus::unsupported;
  // The canonical name makes spellings equal: "Ctrl+Alt+C" and "alt+control+c" both become "3+c".
  // A second add of the same combination only swaps the callback and sends no new grab.
  std::string name = std::to_string(combo->modifiers) + "+" + combo->key;
  if (auto it = grabs_.find(name); it != grabs_.end()) {
    it->second.pressed = std::move(pressed);
    return hotKeyStatus::ok;
  }

  symbols syms(xcb_key_symbols_alloc(conn_), &xcb_key_symbols_free);
  if (!syms) return hotKeyStatus::unsupported;
  uint16_t alt = modifierOf(conn_, syms.get(), {keysymAltL, keysymAltR});
  uint16_t super = modifierOf(conn_, syms.get(), {keysymSuperL, keysymSuperR});
  // A lookup that finds nothing keeps the earlier value.
  if (uint16_t num = modifierOf(conn_, syms.get(), {keysymNumLock})) numLock_ = num;

  grab g;
  g.pressed = std::move(pressed);
  if (combo->modifiers & modCtrl) g.modifiers |= XCB_MOD_MASK_CONTROL;
  if (combo->modifiers & modShift) g.modifiers |= XCB_MOD_MASK_SHIFT;
  // Alt and Super sit on whichever bit the keyboard map gives them; Mod1 and Mod4 are the
  // fallback.
  if (combo->modifiers & modAlt) g.modifiers |= alt ? alt : uint16_t{XCB_MOD_MASK_1};
  if (combo->modifiers & modSuper) g.modifiers |= super ? super : uint16_t{XCB_MOD_MASK_4};
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(syms.get(), keysymOf(combo->key)), &std::free);
  // Several physical keys can carry one symbol, so each keycode in the zero-terminated list is
  // grabbed.
  for (auto* c = codes.get(); c && *c; ++c) g.codes.push_back(*c);
  if (g.codes.empty()) return hotKeyStatus::unsupported;

  // Checked requests: a grab another client holds fails with BadAccess, nothing else tells.
  std::vector<xcb_void_cookie_t> cookies;
  for (auto code : g.codes)
    for (auto lock : lockVariants())
      // Not owner events: the press goes to the root window even when one of ours has the focus.
      cookies.push_back(xcb_grab_key_checked(conn_, 0, root_, static_cast<uint16_t>(g.modifiers | lock), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  auto status = hotKeyStatus::ok;
  // Every cookie is checked even after a failure, so that each error is collected and freed; the
  // first one decides the status.
  for (auto cookie : cookies)
    if (auto* err = xcb_request_check(conn_, cookie)) {
      if (status == hotKeyStatus::ok)
        status = err->error_code == badAccess ? hotKeyStatus::taken : hotKeyStatus::unsupported;
      std::free(err);
    }
  if (status != hotKeyStatus::ok) {
    ungrab(g);  // releases only the variants we got
    xcb_flush(conn_);
    return status;
  }
  grabs_.emplace(std::move(name), std::move(g));
  return status;
}

void x11HotKeys::remove(std::string_view keys) {
  auto combo = parseHotKey(keys);
  if (!combo) return;
  auto it = grabs_.find(std::to_string(combo->modifiers) + "+" + combo->key);
  if (it == grabs_.end()) return;
  ungrab(it->second);
  xcb_flush(conn_);
  grabs_.erase(it);
}

bool x11HotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  auto* e = static_cast<xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client, so it is masked off before the type is
  // compared.
  uint8_t type = e->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
  if (k->event != root_) return false;
  constexpr uint16_t modifierBits = 0xff;
  // Drops the mouse-button bits and the locks. With Num Lock on Mod2, Ctrl+Alt arrives as 0x1c and
  // is compared as 0x0c.
  uint16_t mods = k->state & modifierBits & ~static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_);
  for (const auto& [name, g] : grabs_) {
    if (g.modifiers != mods || std::find(g.codes.begin(), g.codes.end(), k->detail) == g.codes.end())
      continue;
    if (type == XCB_KEY_PRESS)
      QMetaObject::invokeMethod(
          &context_,
          [this, key = name] {
            // The call runs later from the event loop, so the grab is looked up again by name; it
            // may have been removed meanwhile.
            auto it = grabs_.find(key);
            if (it == grabs_.end()) return;
            auto pressed = it->second.pressed;  // it may unregister itself
            if (pressed) pressed();
          },
          Qt::QueuedConnection);
    // Releases of a grabbed key are consumed too, though only presses run the callback.
    return true;
  }
  return false;
}

}  // namespace ferrow
