#include "app/hotkeys.h"

#include <string_view>

#include "clipboard/capture.h"
#include "core/locale.h"

namespace ferrow {
namespace {

constexpr std::string_view pasteKey = "Ctrl+V";
constexpr std::string_view copyKey = "Ctrl+Alt+C";

}  // namespace

// Global hot keys need no handler of their own here: the desktop layer delivers each press to the
// callback given at registration.
void setupKey(controller& c) {
  c.keys.installed = true;
}

void hot(controller& c, bool on) {
  auto& k = c.keys;
  if (!k.installed) return;
  if (!on) {
    k.pasteTaken = false;
    if (k.pasteRegistered) c.desk.unregisterHotKey(pasteKey);
    k.pasteRegistered = false;
    return;
  }
  if (k.pasteRegistered || k.pasteTaken || !c.forClipboard.canPaste()) return;
  auto pressed = [&c] {
    if (c.busy) return;
    busyScope scope(c);
    c.forClipboard.pasteOffer();
  };
  hotKeyStatus st = c.desk.registerHotKey(pasteKey, pressed);
  if (st == hotKeyStatus::ok) {
    k.pasteRegistered = true;
    return;
  }
  // Once per period in which an offer is pending and a file manager is in front.
  k.pasteTaken = true;
  c.status.fileNote(st == hotKeyStatus::taken ? tr("Ctrl+V 被占用，可直接点「粘贴到文件夹…」")
                                              : tr("快捷键不可用，请从菜单选择接收文件夹"));
}

void updateCopyKey(controller& c) {
  auto& k = c.keys;
  if (k.copyRegistered) c.desk.unregisterHotKey(copyKey);
  k.copyRegistered = false;
  k.copyStatus = hotKeyStatus::ok;
  if (c.paused.load() || !c.settings.get()->Shortcut) return;
  auto pressed = [&c] {
    if (!c.busy && !c.paused.load()) setPrivate(c.clipboard, true);
  };
  k.copyStatus = k.installed ? c.desk.registerHotKey(copyKey, pressed) : hotKeyStatus::unsupported;
  k.copyRegistered = k.copyStatus == hotKeyStatus::ok;
  if (!k.copyRegistered) c.status.say(copyKeyProblem(c));
}

std::string copyKeyProblem(const controller& c) {
  switch (c.keys.copyStatus) {
    case hotKeyStatus::ok:
      return {};
    case hotKeyStatus::taken:
      return tr("快捷键已占用，请使用窗口按钮");
    case hotKeyStatus::unsupported:
      break;
  }
  return tr("此桌面不支持全局快捷键，请使用窗口按钮");
}

}  // namespace ferrow
