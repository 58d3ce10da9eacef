#pragma once
// Global hot keys on X11: passive key grabs on the root window, on Qt's own connection so that the
// presses arrive through Qt's event dispatch.
#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace ferrow {

class x11HotKeys final : public QAbstractNativeEventFilter {
 public:
  // Callbacks run queued on the main thread, never inside the event filter, so they may run modal
  // dialogs.
  x11HotKeys(xcb_connection_t* conn, xcb_window_t root);
  ~x11HotKeys() override;

  hotKeyStatus add(std::string_view keys, std::function<void()> pressed);
  void remove(std::string_view keys);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct grab {
    std::vector<xcb_keycode_t> codes;
    uint16_t modifiers = 0;
    std::function<void()> pressed;
  };
  void ungrab(const grab& g);
  std::vector<uint16_t> lockVariants() const;

  xcb_connection_t* conn_;
  xcb_window_t root_;
  uint16_t numLock_ = XCB_MOD_MASK_2;
  std::map<std::string, grab> grabs_;  // by "modifiers+key"
  QObject context_;                    // last: queued presses die with it, before the grabs
};

}  // namespace ferrow
