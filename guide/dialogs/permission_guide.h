#pragma once
// The permission guide as the user meets it: a window, built once with the view toolkit and kept
// when closed, that shows each row of the guide with its status, hint and action, refreshes while
// it is in front, and keeps in the first-start marker what worked. While it is closed it looks now
// and then and opens by itself once when something that worked stops. Main thread only.
#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "guide/guide.h"
#include "shell/toolkit.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace ferrow {

inline constexpr int guideWidth = 660;
inline constexpr int guideHeight = 502;

// What the guide reads and does outside itself; the app fills it, tests give stand-ins.
struct guideHooks {
  std::filesystem::path config;  // where the first-start marker goes
  std::string version;           // shown in the window title
  // The system as it is now; textResult and textOK are the guide's own and ignored here.
  std::function<guideState()> read;
  // Reads the clipboard once: the message to show and whether plain text could be read. Empty:
  // testBoard.
  std::function<std::pair<std::string, bool>()> testBoard;
  // Called with true before the clipboard test and false after it, so the app keeps its paste
  // key idle meanwhile and does not sync the test text.
  std::function<void(bool running)> testing;
  std::function<void()> chooseFolder;           // the receiving settings
  std::function<void()> checkNetwork;           // the network check
  std::function<void(const std::string&)> say;  // status line and activity log
  // Where the window's buttons report; empty: straight to handlePermissionAction. The app puts its
  // common handler here, which asks the guide first.
  pressHandler pressed;
  // Whether the window is in front and the app active; empty: the window is the active window.
  std::function<bool()> active;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  // The window the guide opens centred over; empty, null or hidden: the middle of the screen.
  std::function<QWidget*()> over;
};

// How often the closed guide looks whether something stopped working.
inline constexpr std::chrono::seconds guideWatchPeriod{5};

class permissionGuide {
 public:
  explicit permissionGuide(guideHooks hooks);
  ~permissionGuide();
  permissionGuide(const permissionGuide&) = delete;
  permissionGuide& operator=(const permissionGuide&) = delete;

  // The window once shown, else null.
  QWidget* window() const { return window_.get(); }
  const std::array<guideRow, 4>& shown() const { return rendered_; }
  const guideState& state() const { return state_; }

 private:
  friend void showPermissionGuide(permissionGuide& g, bool firstStart);
  friend void permissionTick(permissionGuide& g);
  friend bool handlePermissionAction(permissionGuide& g, QAbstractButton* control);
  friend void retranslatePermissionGuide(permissionGuide& g);

  struct rowView {
    QLabel* title = nullptr;
    QLabel* status = nullptr;
    QLabel* hint = nullptr;
    QPushButton* button = nullptr;
  };

  void build();
  void refresh();
  void render();
  void setLine(const std::string& text);
  void remember(const guideState& s);
  void watch();
  void place();
  void act(guideAction a);
  std::chrono::steady_clock::time_point now() const;
  bool active() const;

  guideHooks hooks_;
  std::unique_ptr<QWidget> window_;
  std::array<rowView, 4> views_{};
  std::array<guideRow, 4> rendered_{};
  std::array<bool, 4> drawn_{};  // a row was rendered at least once
  QLabel* line_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* done_ = nullptr;
  bool first_ = false;  // shown as the first start's form
  bool wasActive_ = false;
  std::optional<guideWorking> worked_;  // as the marker says; read at the first look
  std::chrono::steady_clock::time_point next_{}, nextWatch_{};
  guideState state_;
};

// Builds the window on first use and shows it in front, which ends the first start; the
// first-start form closes with "稍后检查".
void showPermissionGuide(permissionGuide& g, bool firstStart);
// Once a tick: refreshes the rows every second while the window is in front, and at once when the
// user comes back to it; while it is closed, looks every guideWatchPeriod and opens it when a row
// that worked stopped working.
void permissionTick(permissionGuide& g);
// True when control is one of the guide's buttons, after acting on it.
bool handlePermissionAction(permissionGuide& g, QAbstractButton* control);
// The display language changed: the window is made again in it, shown again if it was.
void retranslatePermissionGuide(permissionGuide& g);
// Reads the clipboard: plain text succeeds; copied files and an empty clipboard say what to copy.
std::pair<std::string, bool> testBoard();

}  // namespace ferrow
