/*
 * Carries out the commands of the menu and window and commits changed settings. A command enters
 * through action, which drops it while another is running, dispatches it and then refreshes the
 * title, status line and window. Pausing, resuming and outside callers share commitSettings, which
 * saves to disk first, then publishes a new snapshot and closes the sessions whose rules differ
 * from the old one. The controller holds all state, and its view, window, dialogs, remote and
 * direct parts may be absent, so they are tested before use.
 */
#include "app/actions.h"

#include <fmt/printf.h>

#include "app/codefile.h"
#include "app/hotkeys.h"
#include "app/window/home.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "direct/members/members.h"

namespace ferrow {
namespace {

// In this order: the flag first, which every task reads; the paste key, the sessions and remote
// access end before the settings are saved, and a failed save does not stop the pause; then what
// the pause forgets, direct networking, and what the user sees.
void pauseSync(controller& c, const desktopSettings& next) {
  c.paused = true;
  hot(c, false);
  c.sessions.stopPeers();
  if (c.remote) stopSession(*c.remote);
  (void)commitSettings(c, next, false);
  updateCopyKey(c);
  pauseClipboard(c.clipboard);
  // Stopped but not released here, so resumeSync still finds c.direct and can refresh its members.
  if (c.direct) c.direct->stop();
  setPauseTitle(c, true);
  c.status.fileNote(tr("已清除待粘贴项目"));
  c.status.say(tr("已暂停"));
}

// Only once the settings are saved; the transports then connect again on their own.
void resumeSync(controller& c, const desktopSettings& next) {
  // On failure commitSettings has already shown the alert, and the app simply stays paused.
  if (!commitSettings(c, next, false)) return;
  c.paused = false;
  updateCopyKey(c);
  if (c.direct) refreshMembers(*c.direct, false, c.directOptions.members);
  resumeClipboard(c.clipboard);
  setPauseTitle(c, false);
  c.status.say(tr("正在连接"));
}

void pauseOrResume(controller& c) {
  desktopSettings next = *c.settings.get();
  // Toggles from the live flag, not from the saved field, because the two can differ: after a
  // pause whose save failed, c.paused is true while the published settings still hold the old
  // value.
  next.Paused = !c.paused.load();
  if (next.Paused)
    pauseSync(c, next);
  else
    resumeSync(c, next);
}

void changeCode(controller& c) {
  hot(c, false);
  if (!c.dialogs) return;
  std::string next = c.dialogs->codeDialog(c.code);
  // A cancelled or unchanged entry ends here, with nothing written and no restart.
  if (next.empty() || next == c.code) return;
  if (auto w = writeCode(c.folder, next); !w) {
    c.desk.alert(tr("配对码未保存。"), "", {tr("知道了")});
    return;
  }
  // c.code keeps the old value in this process; the new code is only on disk, hence the request to
  // reopen and the quit that follows.
  c.desk.alert(tr("已保存配对码"), tr("请重新打开青岚以使用新码。"), {tr("知道了")});
  if (c.quit) c.quit();
}

}  // namespace

void quitApp(controller& c) {
  hot(c, false);
  if (c.remote) stopSession(*c.remote);
  c.sessions.stopPeers();
  if (c.quit) c.quit();
}

// The title names what the next press will do, not the present state: while paused it offers to
// continue.
void setPauseTitle(controller& c, bool paused) {
  if (c.view) c.view->setItemTitle(command::pause, paused ? tr("继续同步") : tr("暂停同步"));
}

void languageChanged(controller& c) {
  if (c.view) c.view->retranslate();
  setPauseTitle(c, c.paused.load());
  // Passes on the current state unchanged; nothing is armed or disarmed by a language change.
  c.clipboard.host.privateChanged(c.clipboard.board.privateArmed);
  refreshView(c, c.sessions.live().size());
}

void refreshView(controller& c, std::size_t sessions) {
  if (c.view) {
    c.view->setTitle(c.paused.load() ? tr("青岚 · 暂停")
                                     : fmt::sprintf(tr("青岚 · %d"), static_cast<int>(sessions)));
    c.view->setItemTitle(command::status, c.status.statusLine());
  }
  if (c.window) c.window->refreshWindow();
}

void action(controller& c, command cmd) {
  if (c.busy) return;  // a press while a dialog runs belongs to that dialog
  // Lasts until the function returns, so the refresh at the end is covered as well.
  busyScope scope(c);
  switch (cmd) {
    case command::pause:
      pauseOrResume(c);
      break;
    case command::permissions:
      if (c.dialogs) c.dialogs->showPermissionGuide(false);
      break;
    case command::code:
      changeCode(c);
      break;
    case command::pasteFolder:
      chooseFolder(c.paste, c.clipboard.board.pending);
      break;
    case command::chooseSource:
      chooseSource(c.paste);
      break;
    case command::quit:
      quitApp(c);
      break;
    case command::window:
      if (c.window)
        c.window->showWindow();
      else if (c.dialogs)
        c.dialogs->showWindow();
      break;
    case command::activity:
      if (c.window) c.window->displayActivity();
      break;
    case command::devices:
      if (c.dialogs) c.dialogs->manageDevices();
      break;
    case command::remote:
      if (c.dialogs) c.dialogs->networkPanel();
      break;
    case command::transfers:
      if (c.window) {
        // Brings the window up before choosing the page; the overview and connections commands
        // only switch the page.
        c.window->showWindow();
        c.window->page(windowPage::transfers);
      }
      break;
    case command::overview:
      if (c.window) c.window->page(windowPage::overview);
      break;
    case command::connections:
      if (c.window) c.window->page(windowPage::connections);
      break;
    case command::addDevice:
      if (c.dialogs) c.dialogs->addDevice();
      break;
    case command::checkNetwork:
      if (c.dialogs) c.dialogs->networkCheck();
      break;
    case command::language:
      if (c.dialogs) c.dialogs->pickLanguage();
      break;
    case command::localOnly:
      // While paused, local-only cannot be toggled and the status line says why; otherwise a
      // second press takes back the first.
      if (c.paused.load())
        c.status.say(tr("已暂停"));
      else
        setPrivate(c.clipboard, !c.clipboard.board.privateArmed);
      break;
    case command::history:
      if (c.dialogs) c.dialogs->openHistory();
      break;
    case command::preferences:
      if (c.dialogs) c.dialogs->preferences();
      break;
    case command::update:
      checkUpdate(c.updates, true);
      break;
    case command::sendFiles:
    case command::sendFolder: {
      // With no computer to send to, the page that says why instead of a panel.
      homeFlags h = homeActions(*c.settings.get(), c.sessions.live(), c.paused.load());
      // Without a possible target, a connected app shows the transfers page and an unconnected one
      // the overview.
      if (h.send)
        pickParcel(*c.parcelUI, cmd == command::sendFolder);
      else
        c.forParcels.showPage(h.connected ? windowPage::transfers : windowPage::overview);
      break;
    }
    case command::manageTransfers:
      manageParcels(*c.parcelUI);
      break;
    case command::receiving:
      if (c.dialogs) c.dialogs->parcelPrefs();
      break;
    case command::cancelTransfer:
    case command::openFolder:
    case command::clearTransfers:
    case command::copyLog:
    case command::clearLog:
    case command::older:
    case command::newer:
      if (c.window) c.window->windowAction(cmd);
      break;
    default:
      // Commands for single transfer rows have no case of their own; a negative row means the
      // command is not one of them, and it is ignored.
      if (c.window && transferRowOf(cmd) >= 0) c.window->windowAction(cmd);
      break;
  }
  refreshView(c, c.sessions.live().size());
}

void pairNearby(controller& c, const candidatePtr& picked) {
  if (c.busy) return;
  busyScope scope(c);
  // Evaluated left to right, so pairCandidate runs only with no live session, a pairing object and
  // a non-null pick. Failure at any step gives the same message.
  bool started = c.sessions.live().empty() && c.pairing && picked && c.pairing->pairCandidate(picked);
  if (!started) c.status.say(tr("附近设备已变化，请重新选择。"));
  refreshView(c, c.sessions.live().size());
}

bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard) {
  if (!save(s, c.folder)) {
    c.desk.alert(tr("设置未保存"), "", {tr("知道了")});
    return false;
  }
  // Taken before publishing, since afterwards get() would return the new settings and the
  // comparison below would find no difference.
  auto old = c.settings.get();
  auto next = std::make_shared<const desktopSettings>(s);
  c.settings.publish(next);
  // The transports reconnect closed sessions under the new rules.
  for (const auto& p : c.sessions.live()) {
    const node& n = p->remote;
    // A blocked computer is always closed; otherwise only a changed permission counts. If sending
    // goes from allowed to refused while receiving stays allowed, the session closes; if both stay
    // as they were, it remains open.
    if (blocked(*next, n) || allow(*old, direction::send, n) != allow(*next, direction::send, n) ||
        allow(*old, direction::receive, n) != allow(*next, direction::receive, n))
      p->Close();
  }
  if (clearClipboard) {
    c.clipboard.board.pending.reset();
    hot(c, false);
    sendDesktop(c.clipboard, clip{}, nullptr);
  }
  // Also runs on any commit with history switched off, even when the clipboard itself is to be
  // kept.
  if (clearClipboard || !next->History) c.clipboard.history.clear();
  return true;
}

}  // namespace ferrow
