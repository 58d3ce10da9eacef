#pragma once
// Where the app lives on the desktop: the tray icon with the status menu, or, while the desktop
// has no tray, a small home window with the same items (closing it then minimises it, so the app
// stays reachable). A tray may come and go while the app runs (a panel restarted, an extension
// turned off): it is looked for again every few seconds.
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "app/actions.h"
#include "app/controller.h"

class QLabel;
class QPushButton;

namespace ferrow {

// How often the tray is looked for again.
inline constexpr std::chrono::seconds trayCheckPeriod{2};

// What the tray asks of the app.
class trayHost {
 public:
  virtual ~trayHost() = default;
  // The command of every chosen item.
  virtual void pressed(command cmd) = 0;
  // Whether the desktop has a tray now; Qt's answer unless a test gives its own.
  virtual bool trayPresent() { return QSystemTrayIcon::isSystemTrayAvailable(); }
  // Whether the app's main window stands in where there is no tray; without it a small home
  // window does.
  virtual bool ownWindow() { return false; }
  // Shows the main window when the tray went away; called only when ownWindow.
  virtual void showOwnWindow() {}
};

class trayHome : public statusView {
 public:
  explicit trayHome(trayHost& host);
  ~trayHome() override;

  void setTitle(const std::string& title) override;
  void setItemTitle(command item, const std::string& title) override;
  // The items' titles and the home window's buttons in the current language.
  void retranslate() override;

  // Whether the desktop had a tray when last looked at; without one the home window stands in.
  bool hasTray() const { return hasTray_; }
  // Looks at the tray again (the timer does every trayCheckPeriod): when it went away the home
  // window comes up; when one came back the icon goes into it again.
  void checkTray();
  // The home window; minimised, it waits in the task bar. Made when first needed.
  void showWindow(bool minimised = false);
  // The home window, if it was made.
  QWidget* window() const { return window_.get(); }
  bool iconShown() const { return tray_->isVisible(); }
  // A notice from the tray icon, where there is one.
  void message(const std::string& title, const std::string& text);

 private:
  void makeWindow();

  trayHost& host_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool hasTray_ = false;
  std::unique_ptr<QWidget> window_;
  QLabel* status_ = nullptr;
  std::string title_;
  std::map<command, std::string> titles_;  // the latest title of every item, for a window made later
  std::map<command, QAction*> items_;
  std::map<command, QPushButton*> buttons_;
  QTimer watch_;
};

// The app's icon, drawn so the program needs no image files.
QIcon ferrowIcon();

}  // namespace ferrow
