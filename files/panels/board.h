#pragma once
// The user's side of direct send: choosing files and a computer, the intake of new parcels with
// the decision on incoming ones, the task list with its notices, the receiving settings and the
// receiving folder. Main thread only.
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/settings.h"
#include "core/status.h"
#include "files/parcels/parcels.h"
#include "platform/desktop.h"
#include "session/hub.h"

namespace ferrow {

inline constexpr std::size_t finishedKept = 32;  // finished tasks kept in the list

// What the panels ask of the app.
class parcelHost {
 public:
  virtual ~parcelHost() = default;
  // Saves and publishes changed settings (the app's commitSettings); false when not saved.
  virtual bool commit(const desktopSettings& s) = 0;
  // Offers paths as a files clip to that computer alone; false when it could not be.
  virtual bool offerTo(const std::vector<std::string>& paths, const peerPtr& p) = 0;
  // Shows the main window on a page; nothing while there is no main window.
  virtual void showPage(windowPage page) = 0;
  // The receiving folder for these settings (inboxPath; tests give their own).
  virtual std::string inbox(const desktopSettings& s) = 0;
};

// One instance's direct-send panels: what they act on, and the task list.
struct parcelPanels {
  desktop& desk;
  settingsRef& settings;
  statusBoard& status;
  std::atomic<bool>& paused;
  sessionHub& sessions;
  parcelBook& parcels;
  parcelHost& host;

  std::deque<deliveryPtr> tasks;  // newest first
  std::set<const delivery*> announced;
  deliveryPtr selected;
  std::vector<std::string> dropped;  // from the main window's drop target, taken by the next tick
  std::map<const delivery*, clock::time_point> progressShown;  // last progress notice of a task
};

// Progress notices of one task come at most this often.
inline constexpr auto progressEvery = std::chrono::seconds(1);

// Menu "发送文件…" (false) and "发送文件夹…" (true).
void pickParcel(parcelPanels& ui, bool foldersOnly);
// Files handed over from outside the app ("Ferrow --send", the file managers' entry): to
// parcelChoose, or, with none or while sync is paused, the alert that there is no connection.
void parcelService(parcelPanels& ui, const std::vector<std::string>& paths);
// Choose the computer for paths and confirm; fromDrop also offers "供对方粘贴" and computers
// without direct send. The main window's drop target calls it through the dropped paths.
void parcelChoose(parcelPanels& ui, const std::vector<std::string>& paths, bool fromDrop);
// Every main tick: new parcels into the task list (asking about incoming ones), notices of
// finished ones, progress notifications, dropped paths. While another dialog is open (mayAsk
// false) new parcels and dropped paths wait, so no question opens on top of it.
void parcelTick(parcelPanels& ui, bool mayAsk = true);
// The acceptance of a new incoming parcel: refused by rule, accepted by AutoReceive, else asked.
void acceptParcel(parcelPanels& ui, const deliveryPtr& d);
// What "取消传输" cancels: the selected task, or with none selected the one task that can still be
// cancelled, so a single running transfer needs no selection first; null when there is nothing to
// cancel or the user has to choose among several.
deliveryPtr cancelTarget(const parcelPanels& ui);
// The task buttons: command::cancelTransfer, openFolder and clearTransfers.
void taskAction(parcelPanels& ui, command cmd);
// The task list as a modal; with no task, opens the receiving folder.
void manageParcels(parcelPanels& ui);
// The receiving settings modal (a toolkit dialog: ferrow_parcel_prefs).
void parcelPrefs(parcelPanels& ui);
// One task as a line: direction, computer, name (cut to 24 characters), state, MiB.
std::string parcelTitle(const desktopSettings& s, const delivery& d);
// Creates folder (mode 0700 for what it makes) and opens it (showFolder); nothing when it cannot
// be made.
void openInbox(desktop& desk, const std::string& folder);
// Opens a folder in the file manager; where there is none, an alert says so and names the folder.
bool showFolder(desktop& desk, const std::string& folder);

}  // namespace ferrow
