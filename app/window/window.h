#pragma once
// The main window: a header with the app, the language and the connection state; four pages
// (overview, transfers, connection and sync, activity log) behind tabs; a footer with the switches
// used most. Every tick it brings its live parts up to date, writing a control only when its value
// changed. Closing hides it where a tray holds the app and minimises it where none does, so the
// app always stays reachable. Main thread only.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/window/live.h"
#include "direct/dialogs/discovery.h"
#include "files/panels/board.h"
#include "shell/toolkit.h"

class QMenu;
class QScrollArea;

namespace ferrow {

inline constexpr int windowWidth = 636;
inline constexpr int windowHeight = 514;
inline constexpr int pageWidth = 588;
inline constexpr int pageHeight = 326;
inline constexpr int activityLines = 10;
// The address line and the member hints are refreshed at most this often.
inline constexpr std::chrono::seconds addressRefresh{10};

// The transfers page as direct send fills it.
struct transferRow {
  QWidget* frame = nullptr;
  QLabel* title = nullptr;
  QLabel* detail = nullptr;
  QWidget* bar = nullptr;
  QPushButton* select = nullptr;  // invisible, row-wide: transferRowCommand(row)
};
struct transfersPage {
  QLabel* empty = nullptr;
  std::array<transferRow, transferRows> rows{};
  QPushButton* cancel = nullptr;
  QPushButton* open = nullptr;
  QPushButton* clear = nullptr;
};

class dropArea;

// Receives the command of every button and menu item pressed (sender null for menu items).
using commandHandler = std::function<void(QAbstractButton* sender, command cmd)>;

class mainWindow : public statusView, public windowView {
 public:
  // makeWindow: builds the window (shown unless the app started in the background); every button
  // reports its command to pressed. hasTray tells whether closing may hide it.
  mainWindow(controller& c, commandHandler pressed, std::function<bool()> hasTray);
  ~mainWindow() override;
  mainWindow(const mainWindow&) = delete;
  mainWindow& operator=(const mainWindow&) = delete;

  // statusView: titles of the items that change (pause, local-only, update).
  void setTitle(const std::string& title) override;
  void setItemTitle(command item, const std::string& title) override;
  // Makes the window again in the current language, where it was, on the page it showed.
  void retranslate() override;

  // windowView.
  void refreshWindow() override;
  void showWindow() override;
  void page(windowPage n) override;
  void displayActivity() override;
  void windowAction(command cmd) override;

  void updateActions(const windowActions& a);
  void refreshPalette();
  void refreshActivity();
  // Puts the lines on the clipboard without syncing them; false when it took nothing.
  bool copyActivity(const std::vector<std::string>& lines);
  void showSettingsMenu(QWidget* button);
  // The settings menu as it pops up (for tests: its items' commands in order, as their data).
  std::unique_ptr<QMenu> settingsMenu();

  // Whether direct send could take a drop now: a connected computer may be sent to, and no
  // earlier drop waits for the tick.
  bool dropAllowed();
  // Puts dropped paths where the next tick takes them.
  void dropped(std::vector<std::string> paths);
  // The transfers page: the first four tasks of the task list, the selection, the task buttons.
  void drawTasks();

  // For tests and screenshots.
  QWidget* widget() const { return window_.get(); }
  QWidget* pageView(windowPage n) const { return pages_[static_cast<std::size_t>(n)]; }
  windowPage currentPage() const { return page_; }
  int logOffset() const { return logOffset_; }
  QLabel* live(liveLabel which) const { return live_[which]; }
  // Writes into the live labels since the window was made.
  int liveWrites() const { return liveWrites_; }
  // Buttons by command; of several with one command, the one on the given page (or, with no page,
  // the header's or the footer's, else the first).
  QPushButton* buttonAt(command cmd, std::optional<windowPage> where = std::nullopt) const;
  const std::array<QLabel*, activityLines>& logLabels() const { return log_; }
  QLabel* intro() const { return intro_; }
  QWidget* nearbyFrame() const { return nearbyFrame_; }
  const transfersPage& transfers() const { return transfersPage_; }
  nearbyList& nearby() { return *nearby_; }
  bool dark() const { return dark_; }
  const std::string& updateTitle() const { return updateTitle_; }

 private:
  void build();
  void buildHeader();
  void buildOverview(QWidget* page);
  void buildTransfers(QWidget* page);
  void buildConnections(QWidget* page);
  void buildActivity(QWidget* page);
  void buildFooter();
  // A pane whose buttons report their commands to pressed_.
  pane panel(QWidget* view);
  // where: the page the button is on; none for the header and the footer.
  QPushButton* addButton(const pane& p, command cmd, const std::string& title, rect r,
                         std::optional<windowPage> where);
  void writeLive(liveLabel which, const std::string& text);
  void refreshAddresses();
  void styleTabs();
  void pickNearby(const candidatePtr& cand);

  controller& c_;
  commandHandler pressed_;
  std::function<bool()> hasTray_;
  std::unique_ptr<QWidget> window_;
  std::array<QWidget*, windowPageCount> pages_{};
  std::array<QPushButton*, windowPageCount> tabs_{};
  std::multimap<command, std::pair<std::optional<windowPage>, QPushButton*>> buttons_;
  std::array<QLabel*, liveLabelCount> live_{};
  std::array<std::optional<std::string>, liveLabelCount> labelCache_{};
  std::optional<windowActions> actionsCache_;
  std::optional<std::string> headerAccessible_;
  bool dark_ = false;
  QLabel* appName_ = nullptr;
  QWidget* statusFrame_ = nullptr;
  std::unique_ptr<QMenu> menu_;  // the settings menu last shown
  QLabel* intro_ = nullptr;
  QLabel* addresses_ = nullptr;
  QWidget* nearbyFrame_ = nullptr;
  QScrollArea* nearbyArea_ = nullptr;
  std::unique_ptr<nearbyList> nearby_;
  transfersPage transfersPage_;
  std::array<std::string, transferRows> rowTexts_{};  // per row: the two lines last written
  std::array<QLabel*, activityLines> log_{};
  std::string logText_;
  bool logWritten_ = false;
  int logOffset_ = 0;
  windowPage page_ = windowPage::overview;
  int liveWrites_ = 0;
  std::optional<clock::time_point> lastAddresses_;
  std::string ownAddresses_, shownAddresses_;
  std::vector<localPath> localPaths_;
  std::string updateTitle_;
  dropArea* drop_ = nullptr;
};

}  // namespace ferrow
