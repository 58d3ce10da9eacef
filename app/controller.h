#pragma once
// The desktop app's controller: one record per running app that owns every other record of the
// instance (settings, status, sessions, direct networking, the clipboard side), and the start-up
// steps that set them going. The tick, the actions and the hot keys that drive it on the main
// thread have headers of their own. Qt stays outside: the tray and the dialogs are reached through
// the two small interfaces below, the desktop through platform/desktop.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hosts.h"
#include "app/sendsocket.h"
#include "base/conn.h"
#include "base/error.h"
#include "clipboard/clipboard.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/status.h"
#include "direct/members/members.h"
#include "direct/net/adapters.h"
#include "direct/net/directnet.h"
#include "direct/pairing/handshake.h"
#include "direct/pairing/question.h"
#include "files/panels/board.h"
#include "files/parcels/parcels.h"
#include "files/paste/paste.h"
#include "files/staging/staging.h"
#include "platform/desktop.h"
#include "remote/remote.h"
#include "session/hub.h"
#include "session/session.h"
#include "session/tailscale/tailscale.h"
#include "update/flow.h"
#include "wire/frame.h"

namespace ferrow {

// The tray: status item title and the titles of menu items that change.
class statusView {
 public:
  virtual ~statusView() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setItemTitle(command item, const std::string& title) = 0;
  // The display language changed: the texts are made again in it. The titles that follow the app's
  // state come again through setItemTitle.
  virtual void retranslate() {}
};

// The main window: its live parts follow the app on every tick and after every action.
class windowView {
 public:
  virtual ~windowView() = default;
  virtual void refreshWindow() = 0;
  virtual void showWindow() = 0;
  virtual void page(windowPage p) = 0;
  virtual void displayActivity() = 0;
  // The window's own buttons: the task buttons and rows of the transfers page, and the activity
  // log's.
  virtual void windowAction(command cmd) = 0;
};

// The dialogs, built with the view toolkit on Qt; each runs modally on the main thread.
class appDialogs {
 public:
  virtual ~appDialogs() = default;
  // The entered code, or empty when cancelled.
  virtual std::string codeDialog(const std::string& current) = 0;
  virtual void pickLanguage() = 0;
  virtual void preferences() = 0;
  virtual void openHistory() = 0;
  // Shows the home window where there is no tray.
  virtual void showWindow() {}
  // The user's decision on a question of a handshake or of a session with a computer of another
  // account.
  virtual bool answer(const question& q) = 0;
  // The add-device dialog.
  virtual void addDevice() = 0;
  // The receiving settings of direct send.
  virtual void parcelPrefs() {}
  // The permission guide: shown at first start and from the menu; refreshed by the tick.
  virtual void showPermissionGuide(bool /*firstStart*/) {}
  virtual void permissionTick() {}
  // The device dialog with the rule editor, and the network panel.
  virtual void manageDevices() {}
  virtual void networkPanel() {}
  // "Check network…": why this computer and another do not see each other.
  virtual void networkCheck() {}
};

// How direct networking runs: the standard ports, the system's interfaces and host name, TCP dials
// and the helper's member query, or free ports and stand-ins in tests.
struct directSetup {
  uint16_t tcpPort = directPort;
  uint16_t udpPort = directPort;
  clock::duration passEvery = std::chrono::seconds(4);
  std::function<result<std::vector<ifaceAddr>>()> interfaces = systemInterfaces;
  dialFn dial;                            // empty: TCP to the address
  std::function<std::string()> hostName;  // empty: the system's
  memberQuery members;
};

struct hotKeyState {
  bool installed = false;
  bool pasteRegistered = false;
  bool pasteTaken = false;  // another application holds Ctrl+V
  bool copyRegistered = false;
  // How the last registration of the local-only key ended: ok until one failed.
  hotKeyStatus copyStatus = hotKeyStatus::ok;
};

// One running app: the records every part reads, the sessions, and the main thread's state.
struct controller {
  controller(desktop& desk, std::filesystem::path folder, std::string code, sessionTimes times = {},
             questionTimes asks = {});
  ~controller();  // shutdownApp
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  desktop& desk;
  std::filesystem::path folder;
  const std::string code;
  bool background = false;

  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  // Set by recoverStaging at start, before any transfer can begin.
  partialRecords partials;
  // The app's side of the records below that need one.
  appParcels forParcels{*this};
  appUpdates forUpdates{*this};
  appClipboard forClipboard{*this};
  appRemote forRemote{*this};
  appPaste forPaste{*this};
  appPairing forPairing{*this};
  // Direct send: the parcel handler every session gets, and its panels with the task list.
  std::shared_ptr<parcelBook> parcels;
  // Pairing confirmations and other-account approvals, answered by the tick.
  questionQueue questions;
  directSetup directOptions;
  // Direct networking and its handshake; none until startDirect, and none for the run when the
  // identity cannot be loaded. The sessions' remember callbacks reach direct, so it outlives them.
  std::unique_ptr<directNet> direct;
  sessionHub sessions;  // after the records it refers to, so it is shut down before they go
  std::unique_ptr<pairingService> pairing;
  // Remote access through the bridge; its relayed connections go to pairing.
  std::unique_ptr<remoteAccess> remote;
  // The system Tailscale transport; its programs and port may be set before startTailscale.
  tailscaleLink tailscale{sessions};

  // Capture and apply, the history and the re-offer bookkeeping, with the clocks they run on.
  clipboardSide clipboard;
  // Checks, downloads and the restart into a new version; its task ends first when the app does.
  updateFlow updates{updateClient(), forUpdates};
  // Pasting offers into folders and offering chosen files.
  pasteFlow paste;
  std::unique_ptr<parcelPanels> parcelUI;
  // Files handed over by "Ferrow --send": from another process through the socket, or from this
  // start's own command line, kept until a computer that takes parcels is connected. This start's
  // own list waits for the first connections until sendUntil; a handed-over one waits, up to
  // sendUntil, only while a session is still being set up.
  std::unique_ptr<sendListener> sendIn;
  std::vector<std::string> sendPending;
  bool sendAtStart = false;
  clock::time_point sendUntil{};
  hotKeyState keys;
  bool busy = false;
  clock::time_point nextRefresh{};

  // Set late, by startInstance: the views are made after the instance, whose records they read.
  statusView* view = nullptr;
  windowView* window = nullptr;
  appDialogs* dialogs = nullptr;
  // The next tick shows the permission guide of a first start.
  bool firstStartGuide = false;
  // The clipboard route as the user reads it ("X11", …; empty when only focused windows see the
  // clipboard), what background sync needs when it does not work, and what differs on the route.
  std::string clipboardRoute, backgroundNeeds;
  std::vector<std::string> displayNotes;
  // Ends the application's event loop; set by startInstance with the views, for the same reason.
  std::function<void()> quit;
};

// Marks the main thread busy for a tick, an action or a hot key: what comes in meanwhile waits.
struct busyScope {
  explicit busyScope(controller& c) : c_(c) { c_.busy = true; }
  ~busyScope() { c_.busy = false; }
  busyScope(const busyScope&) = delete;
  busyScope& operator=(const busyScope&) = delete;
  controller& c_;
};

// The start-up steps after the status menu exists: the first status line, pasting into folders,
// the hot keys and the paused state.
void started(controller& c);
// Creates direct networking with its handshake and starts its loop and a member query; without
// an identity the run goes on without it, saying so.
void startDirect(controller& c);
// Starts the system Tailscale transport; after startDirect, so that its sessions select routes.
void startTailscale(controller& c);
// Whether any session streams files or has a parcel in progress or waiting in line.
bool filesRunning(const std::vector<std::shared_ptr<peer>>& sessions, parcelBook& parcels);
// Ends every task of the instance: first the questions, so that no handshake or session stays
// blocked in ask, then remote access (its bridge logs its node out), then direct networking's
// tasks, then the sessions. Idempotent.
void shutdownApp(controller& c);
// Calls wake on a task of its own whenever a received clip enters the event queue, so the main
// thread can tick at once instead of at the next period.
class eventWatch {
 public:
  eventWatch(boundedQueue<event>& events, std::function<void()> wake);
  ~eventWatch();
  eventWatch(const eventWatch&) = delete;
  eventWatch& operator=(const eventWatch&) = delete;

 private:
  boundedQueue<event>& events_;
  notifier n_;
  std::atomic<bool> stop_{false};
  std::jthread task_;
};

}  // namespace ferrow
