#pragma once
// What the clipboard side works on: the desktop, the instance's shared records it reads, and its
// own bookkeeping. Main thread only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/history.h"
#include "core/settings.h"
#include "core/status.h"
#include "platform/desktop.h"
#include "session/hub.h"
#include "session/peer.h"
#include "wire/frame.h"

namespace ferrow {

// Copies within this time after a local-only copy stay local too.
inline constexpr std::chrono::milliseconds localOnlyWindow{450};
// Further ticks an empty capture is given while an application fills the clipboard in steps.
inline constexpr int emptyCaptureRetries = 3;
// At most this many file paths are offered.
inline constexpr std::size_t filePathMax = 50'000;
// The newest copy is offered again to a computer that reconnects within this time.
inline constexpr std::chrono::seconds reofferWindow{90};

struct clipboardState {
  int64_t lastChange = 0;    // the change count as last accepted
  int64_t retryChange = -1;  // the change count that produced an empty capture
  int retries = 0;
  int64_t reading = -1;              // the change that may leave and is being read
  bool privateArmed = false;         // keep the next copy on this computer
  clock::time_point privateUntil{};  // further changes until then stay local too
  std::optional<event> pending;      // the file offer last applied
  // The text or image last written from another computer, and that computer's ID. Its id alone
  // does not name it: a computer that restarted counts from 1 again.
  std::string appliedFrom;
  clip applied;
  // The stamp of what the clipboard shows, for clips from computers that order by stamps: this
  // computer's last copy (shownFrom empty) or the clip last written from another computer. Ties of
  // the id go to the greater identity, as on the other computer.
  int64_t shownId = 0;
  std::string shownFrom;
};

// The newest copy, to offer it again to computers that reconnect soon after: files to every
// computer they were offered to, a text or image to those it did not reach (their link was already
// dead, or they were unreachable when it was copied).
struct reofferRecord {
  struct target {
    std::weak_ptr<peer> session;  // the session it went out on; none when there was none
    std::shared_ptr<const std::atomic<int64_t>> answered;  // that session's answers
  };
  clip sent;            // with the id it went out with: files carry the file-offer tag
  int64_t version = 0;  // without the tag
  clock::time_point at{};
  std::map<std::string, target> sentTo;  // by computerKey
};

// What the clipboard side asks of the app.
class clipboardHost {
 public:
  virtual ~clipboardHost() = default;
  // Pastes the pending offer into a folder, once the app can.
  virtual void pasteOffer() = 0;
  // Gives the paste hot key back at once: the offer it was for is gone.
  virtual void releasePaste() = 0;
  // The local-only state changed (the menu item's title follows it).
  virtual void privateChanged(bool armed) = 0;
};

struct clipboardSide {
  clipboardSide(desktop& d, settingsRef& s, statusBoard& st, std::atomic<bool>& p, sessionHub& h,
                clipboardHost& app)
      : desk(d), settings(s), status(st), paused(p), sessions(h), host(app) {}
  clipboardSide(const clipboardSide&) = delete;
  clipboardSide& operator=(const clipboardSide&) = delete;

  desktop& desk;
  settingsRef& settings;
  statusBoard& status;
  std::atomic<bool>& paused;
  sessionHub& sessions;
  clipboardHost& host;

  // Injected clocks: steady time for windows, timers and history ages; wall time only to show
  // when a history entry was made.
  std::function<clock::time_point()> now = [] { return clock::now(); };
  std::function<wallTime()> wallNow = [] { return std::chrono::system_clock::now(); };

  clipboardState board;
  clipLog history;
  std::optional<reofferRecord> reoffer;
};

// Offers a clip to the group (or the one target) and keeps the re-offer record; false when
// nothing was done.
bool sendDesktop(clipboardSide& c, const clip& x, const std::shared_ptr<peer>& target);
// The same, telling the version and the id the clip went out with.
announced announceDesktop(clipboardSide& c, const clip& x, const std::shared_ptr<peer>& target);
// Offers the newest copy again to computers that reconnected within the re-offer window.
void retryDesktop(clipboardSide& c, const std::vector<std::shared_ptr<peer>>& sessions);

}  // namespace ferrow
