#pragma once
// The update flow of the app: a check once a day and on request, the result in the update menu
// item, on the status line or in alerts, a verified download into the user's versions folder
// after the user agrees, and finally the start of the new copy. The app is reached only through
// the updateHost it hands in; the flow knows nothing else of it. Everything here runs on the main
// thread except the one task that checks or downloads, which reports only through the result
// queue.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "base/tasks.h"
#include "update/client.h"

namespace ferrow {

inline constexpr std::chrono::seconds firstCheckAfter{18};
inline constexpr std::chrono::hours checkEvery{24};

// What a check or a download hands back.
struct updateResult {
  std::optional<Release> release;
  std::filesystem::path path;  // the prepared app after a download
  std::optional<error> err;
};

// Whether this build is the one the Debian package installs.
bool packagedBuild();

// What the flow asks of the app.
class updateHost {
 public:
  virtual ~updateHost() = default;
  // The 0-based index of the pressed button.
  virtual int alert(const std::string& title, const std::string& message,
                    const std::vector<std::string>& buttons) = 0;
  virtual void say(const std::string& text) = 0;       // the status line
  virtual void setLabel(const std::string& text) = 0;  // the update menu item's title
  virtual bool filesBusy() = 0;                        // a file transfer is running
  virtual void shutdown() = 0;                         // ends the app for the new copy
};

struct updateFlow {
  // The first automatic check is due firstCheckAfter from now.
  updateFlow(
      Client client, updateHost& host, std::function<clock::time_point()> now = [] { return clock::now(); });
  // Stops a running check or download and waits for it.
  ~updateFlow();
  updateFlow(const updateFlow&) = delete;
  updateFlow& operator=(const updateFlow&) = delete;

  Client client;
  updateHost& host;
  std::function<clock::time_point()> now;
  // Where versions go: $XDG_DATA_HOME (else ~/.local/share) when empty.
  std::filesystem::path dataHome;
  // Installed by the system's package manager, which owns the installed files and their updates:
  // a newer version is only announced, with where to get it, never downloaded beside them.
  bool packaged = packagedBuild();
  // The new copy's environment; nullopt inherits this one.
  std::optional<std::vector<std::string>> launchEnvironment;

  // Starts the prepared app with "--upgraded"; startDetached of it by default. Left settable so
  // that the app's tests can play the restart without starting a program.
  std::function<result<void>(const std::filesystem::path& app)> launch;

  // Main-thread state.
  bool busy = false;
  bool manual = false;
  clock::time_point nextCheck;
  std::string preparedVersion;
  std::filesystem::path preparedPath;
  std::string announcedVersion;
  boundedQueue<updateResult> results{1};

  // Runs job on the flow's task and puts its result into the queue.
  void run(std::function<updateResult()> job);

 private:
  std::atomic<bool> stop_{false};
  taskGroup tasks_;  // one check or download at a time
};

// The build's update service: its origin, key and track, for this platform and version.
Client updateClient();

// $XDG_DATA_HOME/Ferrow/versions/VERSION (XDG_DATA_HOME absolute, else ~/.local/share).
result<std::filesystem::path> versionsFolder(const updateFlow& f, std::string_view version);

void updateLabel(updateFlow& f, const std::string& text);
void checkUpdate(updateFlow& f, bool manual);
void updateTick(updateFlow& f);
bool busyFiles(updateFlow& f);
void activateUpdate(updateFlow& f);

}  // namespace ferrow
