#pragma once
// The desktop app's controller: one record per running app that owns the clipboard side, the
// history, the hot keys and the re-offer bookkeeping, and the main tick and menu actions that
// drive them on the main thread. Qt stays outside: the tray and the dialogs are reached through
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

#include "base/conn.h"
#include "base/error.h"
#include "direct/adapters.h"
#include "direct/directnet.h"
#include "direct/handshake.h"
#include "direct/members.h"
#include "direct/question.h"
#include "platform/desktop.h"
#include "sync/history.h"
#include "sync/hub.h"
#include "sync/session.h"
#include "sync/settings.h"
#include "sync/status.h"
#include "wire/frame.h"

namespace ferrow {

// Menu and button tags that select an action.
enum actionTag : int {
  tagStatus = 0,
  tagPause = 1,
  tagCode = 2,
  tagQuit = 6,
  tagWindow = 7,
  tagAddDevice = 9,
  tagLanguage = 10,
  tagLocalOnly = 11,
  tagHistory = 13,
  tagPreferences = 14,
};

// The main tick's period.
inline constexpr std::chrono::milliseconds tickPeriod{120};
// Copies within this time after a local-only copy stay local too.
inline constexpr std::chrono::milliseconds localOnlyWindow{450};
// Further ticks an empty capture is given while an application fills the clipboard in steps.
inline constexpr int emptyCaptureRetries = 3;
// At most this many file paths are offered.
inline constexpr std::size_t filePathMax = 50'000;
// Copied files are re-offered to a computer that reconnects within this time.
inline constexpr std::chrono::seconds reofferWindow{90};
inline constexpr std::chrono::seconds ruleRefresh{2};
inline constexpr std::chrono::seconds ruleRefreshAfterFailure{60};

// The tray: status item title and the titles of menu items that change.
class statusView {
 public:
  virtual ~statusView() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setItemTitle(int tag, const std::string& title) = 0;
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
};

// The clipboard side's bookkeeping (main thread only).
struct clipboardState {
  int64_t lastChange = 0;    // the change count as last accepted
  int64_t retryChange = -1;  // the change count that produced an empty capture
  int retries = 0;
  bool privateArmed = false;         // keep the next copy on this computer
  clock::time_point privateUntil{};  // further changes until then stay local too
  std::optional<event> pending;      // the file offer last applied
};

// The files last offered, to offer them again to computers that reconnect soon after.
struct reofferRecord {
  clip files;           // id carries the file-offer tag
  int64_t version = 0;  // without the tag
  clock::time_point at{};
  std::map<std::string, std::weak_ptr<peer>> sentTo;  // by remote ID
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
};

// One running app: the records every part reads, the sessions, and the main thread's state.
struct controller {
  controller(desktop& desk, std::filesystem::path folder, sessionTimes times = {}, questionTimes asks = {});
  ~controller();  // shutdownApp
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  desktop& desk;
  std::filesystem::path folder;
  std::string code;
  bool background = false;

  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  // Pairing confirmations and other-account approvals, answered by the tick.
  questionQueue questions;
  directSetup directOptions;
  // Direct networking and its handshake; none until startDirect, and none for the run when the
  // identity cannot be loaded. The sessions' remember callbacks reach direct, so it outlives them.
  std::unique_ptr<directNet> direct;
  hub sessions;  // after the records it refers to, so it is shut down before they go
  std::unique_ptr<pairing> pairs;

  // Injected clocks: steady time for windows and timers, wall time for the history.
  std::function<clock::time_point()> now = [] { return clock::now(); };
  std::function<wallTime()> wallNow = [] { return std::chrono::system_clock::now(); };

  clipboardState board;
  clipLog history;
  std::optional<reofferRecord> reoffer;
  hotKeyState keys;
  bool busy = false;
  clock::time_point nextRefresh{};

  statusView* view = nullptr;
  appDialogs* dialogs = nullptr;
  // Ends the application's event loop.
  std::function<void()> quit;
  // Pastes the pending offer into a folder; installed by the file-paste part. Until it is, the
  // paste hot key stays unregistered so the file manager keeps its own Ctrl+V.
  std::function<void()> pasteOffer;
};

// The start-up steps after the status menu exists: the first status line, the confirmation
// function of the sessions, the hot keys and the paused state.
void started(controller& c);
// Creates direct networking with its handshake and starts its loop and a member query; without
// an identity the run goes on without it, saying so.
void startDirect(controller& c);
// Ends every task of the instance: first the questions, so that no handshake or session stays
// blocked in ask, then direct networking's tasks, then the sessions. Idempotent.
void shutdownApp(controller& c);
// One pass of the main tick.
void tick(controller& c);
// A menu item or button.
void action(controller& c, int tag);

void hot(controller& c, bool on);
void setupKey(controller& c);
void updateCopyKey(controller& c);

// Offers a clip to the group (or the one target) and keeps the re-offer record; false when
// nothing was done.
bool sendDesktop(controller& c, const clip& x, const std::shared_ptr<peer>& target);
void retryDesktop(controller& c, const std::vector<std::shared_ptr<peer>>& sessions);
void desktopTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions);
// Saves and publishes new settings; closes sessions whose rules changed. False when not saved.
bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard);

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

// The sync code: exactly four ASCII digits.
inline constexpr std::string_view codeFile = "code";
bool validCode(std::string_view code);
// The code of the folder; empty when missing or not valid.
std::string readCode(const std::filesystem::path& folder);
result<void> writeCode(const std::filesystem::path& folder, std::string_view code);
// The code to propose: the current one, else a random one of four digits.
std::string proposeCode(std::string_view current);

// $XDG_CONFIG_HOME/Quelmo (else ~/.config/Quelmo), created with mode 0700.
result<std::filesystem::path> configFolder();

// The "running" lock: the file opened (created 0600) for the life of the process.
class runningLock {
 public:
  static result<runningLock> open(const std::filesystem::path& folder);
  runningLock(runningLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  runningLock& operator=(runningLock&&) = delete;
  ~runningLock();
  // An exclusive, non-blocking lock; false when another process holds it.
  bool tryLock();

 private:
  explicit runningLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ferrow
