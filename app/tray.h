#pragma once
// Where the app lives on the desktop: the tray icon with the status menu, or, on desktops without
// a tray, a small home window with the same items (closing it minimises it, so the app stays
// reachable).
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "app/actions.h"
#include "app/controller.h"

class QLabel;
class QPushButton;

namespace ferrow {

class trayHome : public statusView {
 public:
  // pressed gets the tag of every chosen item.
  explicit trayHome(std::function<void(int)> pressed);
  ~trayHome() override;

  void setTitle(const std::string& title) override;
  void setItemTitle(int tag, const std::string& title) override;

  // Whether the desktop had a tray at start; without one the home window stands in for it.
  bool hasTray() const { return hasTray_; }
  // The home window where there is no tray; minimised, it waits in the task bar.
  void showWindow(bool minimised = false);
  // A notice from the tray icon, where there is one.
  void message(const std::string& title, const std::string& text);

 private:
  std::function<void(int)> pressed_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool hasTray_ = false;
  std::unique_ptr<QWidget> window_;
  QLabel* status_ = nullptr;
  std::map<int, QAction*> items_;
  std::map<int, QPushButton*> buttons_;
};

// The app's icon, drawn so the program needs no image files.
QIcon ferrowIcon();

}  // namespace ferrow
