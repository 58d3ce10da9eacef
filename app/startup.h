#pragma once
// The start of the app up to the point where its records are made: the configuration folder, the
// running lock, the language, the network-tool table, the settings and the sync code. Every
// failure is told to the user through the desktop (an alert; a notification where a background
// start has nobody to answer one), naming the file and the cause.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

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

// Everything the app runs with, or the exit status once the user has been told why not (0 where
// the user chose to quit or another copy runs).
std::variant<startFiles, int> openStart(desktop& desk, const startOptions& o);

// The alert's message for a file that cannot be used: "path: cause." in the current language.
std::string pathCause(const std::string& path, const error& e);

}  // namespace ferrow
