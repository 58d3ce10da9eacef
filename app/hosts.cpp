/*
 * Answers the requests of the engine's records with the app's own means. Each class keeps a
 * reference to the controller and passes a call on to its desktop, status line, view, window or
 * pairing, so the answers follow the controller's current state. File offers also touch the
 * clipboard board and the paste hot key, which have to change together.
 */
#include "app/hosts.h"

#include "app/actions.h"
#include "app/controller.h"
#include "app/hotkeys.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "files/parcels/inbox.h"
#include "files/paste/paste.h"

namespace ferrow {

int appUpdates::alert(const std::string& title, const std::string& message,
                      const std::vector<std::string>& buttons) {
  return c_.desk.alert(title, message, buttons);
}

void appUpdates::say(const std::string& text) {
  c_.status.say(text);
}

void appUpdates::setLabel(const std::string& text) {
  // Without a view the title is dropped, not kept for later.
  if (c_.view) c_.view->setItemTitle(command::update, text);
}

bool appUpdates::filesBusy() {
  return filesRunning(c_.sessions.live(), *c_.parcels);
}

void appUpdates::shutdown() {
  quitApp(c_);
}

bool appParcels::commit(const desktopSettings& s) {
  return commitSettings(c_, s, false);
}

bool appParcels::offerTo(const std::vector<std::string>& paths, const peerPtr& p) {
  clip x;
  x.kind = clipFiles;
  x.paths = paths;
  // The pending offer and the paste key are given up only after the send succeeded; on failure
  // this method leaves both as they were.
  if (!sendDesktop(c_.clipboard, x, p)) return false;
  c_.clipboard.board.pending.reset();
  hot(c_, false);
  return true;
}

void appParcels::showPage(windowPage page) {
  // The main window is preferred; the dialogs are the fallback and are shown without choosing a
  // page.
  if (c_.window) {
    c_.window->showWindow();
    c_.window->page(page);
  } else if (c_.dialogs) {
    c_.dialogs->showWindow();
  }
}

std::string appParcels::inbox(const desktopSettings& s) {
  return inboxPath(s);
}

bool appRemote::directReady() {
  return c_.pairing != nullptr;
}

bool appRemote::handshake(const connPtr& conn, bool client, const std::string& ip) {
  // No expected key: both users compare the confirmation code of a new pairing.
  return c_.pairing && c_.pairing->handshake(conn, client, "", ip);
}

bool appPairing::confirm(const node& n, const std::function<bool()>& gone) {
  return c_.questions.ask(n, gone);
}

std::string appPairing::tailscaleID() {
  return c_.tailscale.ownID();
}

void appPaste::releaseKey() {
  hot(c_, false);
}

bool appPaste::fileManagerInFront() {
  return isFileManager(c_.desk.frontApplication());
}

void appPaste::offerFiles(const std::vector<std::string>& paths) {
  clipboardSide& side = c_.clipboard;
  side.board.pending.reset();
  // The clipboard itself is unchanged: its current content is not a new copy.
  side.board.lastChange = c_.desk.changeCount();
  clip files;
  files.kind = clipFiles;
  files.paths = paths;
  files.count = static_cast<int32_t>(paths.size());
  sendDesktop(side, files, nullptr);
}

void appClipboard::pasteOffer() {
  // The paste key's callback in hot() ends here. pasting_ stays false until enablePaste(), and
  // hot() tests the same flag before registering the key.
  if (pasting_) fileManagerPaste(c_.paste, c_.clipboard.board.pending);
}

void appClipboard::releasePaste() {
  hot(c_, false);
}

void appClipboard::privateChanged(bool armed) {
  // The title names what the next press does: cancel while armed, arm otherwise.
  if (c_.view) c_.view->setItemTitle(command::localOnly, armed ? tr("取消仅本机") : tr("下次仅本机"));
}

}  // namespace ferrow
