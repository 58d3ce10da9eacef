#pragma once
// The start of the app: up to the point where its records are made (the configuration folder, the
// running lock, the language, the network-tool table, the settings and the sync code), then the
// opening of the instance in one written order. Every failure is told to the user through the
// desktop (an alert; a notification where a background start has nobody to answer one), naming
// the file and the cause.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/controller.h"
#include "app/folder.h"
#include "base/error.h"
#include "core/settings.h"
#include "platform/desktop.h"

namespace ferrow {

struct startOptions {
  std::string first;      // the first command-line argument
  std::string systemTag;  // the system's first preferred language
  std::function<result<std::filesystem::path>()> folder = configFolder;
  // The first-start code dialog showing the proposal; empty when cancelled.
  std::function<std::string(const std::string& proposal)> askCode;
  // Runs once the lock is held and the settings are read, before the code is looked at: where the
  // updater's new copy rewrites the login item, also when it then stops at the code.
  std::function<void(bool upgraded)> settingsRead;
  // Another copy holds the lock: the exit status when this start's purpose is served by handing
  // something to it ("--send" forwards its files); none shows the "already running" alert.
  std::function<std::optional<int>(const std::filesystem::path& folder)> whileRunning;
  // "--upgraded": the old copy is quitting; its lock is tried this often, this far apart.
  int lockTries = 150;
  std::chrono::milliseconds lockPause{100};
};

struct startFiles {
  std::filesystem::path folder;
  runningLock lock;  // held
  desktopSettings settings;
  std::string code;
  bool background = false;
};

// What "--help" and "--version" print, in the current language; nullopt for any other first
// argument. Answered before the configuration folder or a display is looked at.
std::optional<std::string> commandLineAnswer(const std::string& first);

// Everything the app runs with, or the exit status once the user has been told why not (0 where
// the user chose to quit or another copy runs).
std::variant<startFiles, int> openStart(desktop& desk, const startOptions& o);

// The clipboard route as the user reads it, what background sync needs, and what differs on the
// route (the controller's fields of the same names).
struct routeFacts {
  std::string clipboardRoute, backgroundNeeds;
  std::vector<std::string> displayNotes;
};

// What the desktop side made for the instance once its records are open.
struct instanceViews {
  statusView* view = nullptr;
  windowView* window = nullptr;
  appDialogs* dialogs = nullptr;
  std::function<void()> quit;
  // The files this start was given with "--send".
  std::vector<std::string> toSend;
};

// The opening of an instance in two steps, around the making of the views, which read its
// records. First the records as start-up leaves them: the settings published, the paused flag,
// the partial transfers of an earlier run recovered (before any transport, so that no transfer can
// begin first), the first-start guide, the clipboard route, the clipboard's last change. The
// sync code was given when the instance was made.
void openInstance(controller& c, const startFiles& files, const routeFacts& route);
// Then the views, the start-up steps (started), the send socket and the file managers' send
// entry, this start's own files to send, direct networking and the system Tailscale transport.
void startInstance(controller& c, const startFiles& files, const instanceViews& views);

// The alert's message for a file that cannot be used: "path: cause." in the current language.
std::string pathCause(const std::string& path, const error& e);

}  // namespace ferrow
