// The main window on the scripted desktop, under Qt's offscreen platform: what it shows for the
// app's state, what it rewrites on a tick, the activity pager, the drop target, and that no text
// is cut off in any language.
#include "app/window/window.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/app_testkit.h"
#include "core/locale.h"
#include "direct/pairing/pairhello.h"
#include "platform/filelist.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// The app's state and the desktop come from the scripted app; a test makes a window over them,
// changes the state, calls refreshWindow in place of the tick and reads the controls back. Buttons
// are clicked for real, so a press goes through the window's command handler before its effect is
// checked.
struct windowFixture : testing::Test, testkit::scriptedApp {
  static void SetUpTestSuite() { testApp(); }
  // The expected texts below are those of language 0. The language outlives a single test, so it
  // is set before each one and put back after it.
  void SetUp() override { setLanguage(0); }
  void TearDown() override {
    c.window = nullptr;
    setLanguage(0);
  }

  // The test owns the window and c holds only a plain pointer to it, so the result must be kept
  // for as long as the app is to reach the window. A click runs the app's real action, not a stub.
  std::unique_ptr<mainWindow> make(bool tray = true) {
    auto w = std::make_unique<mainWindow>(
        c, [this](QAbstractButton*, command cmd) { action(c, cmd); }, [tray] { return tray; });
    c.window = w.get();
    return w;
  }
  // Asks whether the control itself was hidden, not whether it can be seen: isVisible would be
  // false for everything in a window not yet on screen or on a page behind another tab.
  static bool shown(QWidget* w) { return !w->isHidden(); }
  // The text a screen reader gets, which may differ from the drawn one, as it does for the
  // connected header.
  static std::string name(QWidget* w) { return w->accessibleName().toStdString(); }
};

TEST_F(windowFixture, writesOnlyTheLabelsWhoseTextChanged) {
  auto w = make();
  struct step {
    const char* what;
    std::function<void()> change;
    int writes;
  };
  // The steps build on one another, so their order counts: the repeated status line costs no write
  // only because the step before has just written it. The first step expects 0, so making the
  // window must already have filled the labels.
  const std::vector<step> steps = {
      {"nothing changed", [] {}, 0},
      {"a status line", [&] { c.status.say("一"); }, 1},
      {"the same status line again", [&] { c.status.say("一"); }, 0},
      {"a file note: file status and status line", [&] { c.status.fileNote("二"); }, 2},
      {"recent files", [&] { c.status.setRecent("a.txt"); }, 1},
      {"paused: headline, hint and header", [&] { c.paused = true; }, 3},
      {"resumed", [&] { c.paused = false; }, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // liveWrites counts from the making of the window, so each step is measured as a difference,
    // taken before the change so that writes made by the change itself count too.
    int before = w->liveWrites();
    s.change();
    w->refreshWindow();
    EXPECT_EQ(w->liveWrites() - before, s.writes);
  }
  EXPECT_TRUE(name(w->live(liveRecent)).ends_with("a.txt"));
  EXPECT_EQ(w->live(liveStatusLine)->text().toStdString(), "二");
}

TEST_F(windowFixture, buttonsFollowPauseAndConnection) {
  auto w = make();
  struct row {
    const char* what;
    bool paused;
    bool connected;
    bool addDevice, remote, code, intro, sendFiles, localOnly;
    std::string header;
  };
  // Pause wins over a connection: the last row expects just what the second does. Rows without a
  // connection come first because the peer, once made, stays connected to the end.
  const std::vector<row> rows = {
      {"waiting", false, false, true, true, true, true, false, true, "●  等待连接"},
      {"paused", true, false, false, false, true, false, false, false, "●  已暂停"},
      {"connected", false, true, false, false, false, false, true, true, "●  已连接 1 台"},
      {"connected and paused", true, true, false, false, true, false, false, false, "●  已暂停"},
  };
  // Lives outside the loop so that the connection made in the third row still holds in the fourth
  // and in the checks after the loop.
  std::optional<testkit::rawPeer> peer;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Pause is lifted before connecting and the row's own value set afterwards, so the connection
    // is made while sync runs.
    c.paused = false;
    if (r.connected && !peer) peer.emplace(connect("peer-id"));
    c.paused = r.paused;
    w->refreshWindow();
    // Several buttons share one command, so the page picks the one meant. The overview hides its
    // add-device button where the connections page only disables its own.
    EXPECT_EQ(shown(w->buttonAt(command::addDevice, windowPage::overview)), r.addDevice);
    EXPECT_EQ(shown(w->buttonAt(command::remote, windowPage::overview)), r.remote);
    EXPECT_EQ(shown(w->buttonAt(command::connections, windowPage::overview)), r.code);
    EXPECT_EQ(shown(w->intro()), r.intro);
    EXPECT_EQ(shown(w->buttonAt(command::sendFiles, windowPage::overview)), r.sendFiles);
    EXPECT_EQ(w->buttonAt(command::localOnly)->isEnabled(), r.localOnly);
    EXPECT_EQ(w->buttonAt(command::addDevice, windowPage::connections)->isEnabled(), !r.paused);
    // Connected and running, the header gives screen readers a sentence without the bullet, while
    // the tooltip keeps the short form; in the other states both are the same text.
    EXPECT_EQ(name(w->live(liveHeader)), r.paused || !r.connected ? r.header : "已连接 1 台设备");
    EXPECT_EQ(w->live(liveHeader)->toolTip().toStdString(), r.header);
    // Sending needs a connected computer that takes direct transfers, as the raw peer does.
    EXPECT_EQ(w->buttonAt(command::sendFiles, windowPage::transfers)->isEnabled(), r.connected && !r.paused);
  }
  c.paused = false;
  w->refreshWindow();
  EXPECT_EQ(name(w->live(liveHeadline)), "已连接   ·   box");
  EXPECT_EQ(w->live(liveHint)->text().toStdString(), "拖入文件或文件夹，选择一台设备");
}

TEST_F(windowFixture, sendButtonsNeedAComputerThatTakesDirectTransfers) {
  auto w = make();
  auto peer = connect("peer-id");
  // A connection alone is not enough: the flag is switched on the live session, so the peer stays
  // connected while the buttons change.
  testkit::registered(c.sessions, "peer-id")->parcels.capable = false;
  w->refreshWindow();
  QPushButton* send = w->buttonAt(command::sendFiles, windowPage::transfers);
  EXPECT_FALSE(send->isEnabled());
  EXPECT_NE(send->graphicsEffect(), nullptr) << "drawn faded";
  testkit::registered(c.sessions, "peer-id")->parcels.capable = true;
  w->refreshWindow();
  EXPECT_TRUE(send->isEnabled());
  EXPECT_TRUE(w->buttonAt(command::sendFolder, windowPage::transfers)->isEnabled());
  // At full opacity the effect is taken off altogether, so a null pointer is what tells an enabled
  // button from a faded one.
  EXPECT_EQ(send->graphicsEffect(), nullptr) << "drawn at full opacity";
  // One empty answer for each of the two clicks below. The panels are still recorded, which is how
  // their kind can be checked without sending anything.
  desk.panelAnswers = {{}, {}};  // both panels cancelled
  send->click();
  w->buttonAt(command::sendFolder, windowPage::transfers)->click();
  ASSERT_EQ(desk.panels.size(), 2u);
  EXPECT_TRUE(desk.panels[0].files);
  EXPECT_FALSE(desk.panels[1].files) << "folders only";
}

TEST_F(windowFixture, transfersPageShowsTheFirstFourTasks) {
  auto w = make();
  auto peer = connect("peer-id");
  auto session = testkit::registered(c.sessions, "peer-id");
  // Puts a task together by hand, with no transfer behind it; done and total are in bytes, so 1 <<
  // 20 of 2 << 20 reads as 1.00 / 2.00 MiB.
  auto task = [&](std::string name, bool incoming, int64_t done, int64_t total, bool finished) {
    auto d = std::make_shared<delivery>();
    d->peer = session;
    d->name = std::move(name);
    d->incoming = incoming;
    d->done = done;
    d->total = total;
    d->finished = finished;
    return d;
  };
  auto& tasks = c.parcelUI->tasks;
  tasks = {task("report.pdf", false, 1 << 20, 2 << 20, false), task("photos", true, 3 << 20, 3 << 20, true)};
  // The tasks were set after the window was made and no refresh follows, so switching to the page
  // has to draw them by itself.
  w->page(windowPage::transfers);
  const auto& page = w->transfers();
  EXPECT_FALSE(shown(page.empty));
  EXPECT_EQ(name(page.rows[0].title), "→  box   ·   report.pdf");
  EXPECT_EQ(name(page.rows[0].detail), tasks[0]->state() + "    ·    1.00 / 2.00 MiB");
  EXPECT_EQ(name(page.rows[1].title), "←  box   ·   photos");
  EXPECT_TRUE(shown(page.rows[0].bar));
  EXPECT_EQ(page.rows[0].bar->width(), 278);
  EXPECT_FALSE(shown(page.rows[1].bar)) << "finished";
  // A row is hidden through the parent of its frame, so asking the frame itself would report it as
  // shown.
  EXPECT_FALSE(shown(page.rows[2].frame->parentWidget()));
  EXPECT_TRUE(page.cancel->isEnabled()) << "nothing selected: the one running task";
  EXPECT_TRUE(page.clear->isEnabled());

  // The click must both select the task and redraw the buttons at once, as no tick comes between
  // it and the checks.
  page.rows[0].select->click();
  EXPECT_EQ(c.parcelUI->selected, tasks[0]);
  EXPECT_TRUE(page.cancel->isEnabled());
  page.rows[1].select->click();
  EXPECT_FALSE(page.cancel->isEnabled()) << "a finished task cannot be cancelled";

  // A selection that falls behind the fourth row is dropped.
  c.parcelUI->selected = tasks[0];
  // Four tasks put in front move the selected one from index 0 to 4, the fifth place, where no row
  // shows it. There are now six tasks, one of them finished.
  for (int i = 0; i < 4; ++i) tasks.push_front(task("new " + std::to_string(i), false, 0, 10, false));
  w->refreshWindow();
  EXPECT_EQ(c.parcelUI->selected, nullptr);
  for (const auto& r : page.rows) EXPECT_TRUE(shown(r.frame->parentWidget()));

  page.clear->click();
  EXPECT_EQ(tasks.size(), 5u) << "the finished one is cleared";
  tasks.clear();
  w->refreshWindow();
  EXPECT_TRUE(shown(page.empty));
  for (const auto& r : page.rows) EXPECT_FALSE(shown(r.frame->parentWidget()));
}

TEST_F(windowFixture, headlineListsConnectedNamesSortedWhateverTheOrder) {
  auto w = make();
  // The ids and the order of connecting both put Zug first, so only sorting by the shown name
  // gives Bern、Zug.
  settings([](desktopSettings& s) {
    s.Devices["id-2"].CustomName = "Bern";
    s.Devices["id-1"].CustomName = "Zug";
  });
  auto first = connect("id-1");
  auto second = connect("id-2");
  w->refreshWindow();
  EXPECT_EQ(name(w->live(liveHeadline)), "已连接   ·   Bern、Zug");
  // The window is not made again here: the next refresh alone must bring the live labels into the
  // new language.
  setLanguage(2);
  w->refreshWindow();
  EXPECT_EQ(w->live(liveHeader)->toolTip().toStdString(), "●  Connected · 2");
}

// The overview names this computer as the others see it, also with no discovery running.
TEST_F(windowFixture, subtitleNamesThisComputer) {
  // The array starts zeroed and its last byte is kept out of the call, so the name ends in a zero
  // even if gethostname cuts it short without one.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  auto w = make();
  // Without direct send there is no discovery to ask, so the name has to come from the host
  // itself.
  ASSERT_EQ(c.direct, nullptr);
  w->refreshWindow();
  EXPECT_EQ(name(w->live(liveSubtitle)), "本机   ·   " + cleanHostName(host));
  auto peer = connect("peer-id");
  w->refreshWindow();
  EXPECT_EQ(name(w->live(liveSubtitle)), "本机   ·   " + cleanHostName(host));
}

// A language chosen while the app runs shows at once: the window is made again in it, where it
// was, on its page, and its buttons still act. It is chosen from the window's own language button,
// which is still in its click while the window is made again.
TEST_F(windowFixture, aNewLanguageRemakesTheWindowInPlace) {
  // Declared before it is filled so that the handler can capture it by reference; by the time a
  // button is pressed it holds the window.
  std::unique_ptr<mainWindow> w;
  w = std::make_unique<mainWindow>(
      c,
      [&](QAbstractButton*, command cmd) {
        // Only the language command is handled here, with a fixed choice in place of asking for
        // one; the others act as usual.
        if (cmd != command::language) return action(c, cmd);
        setLanguage(2);
        w->retranslate();
      },
      [] { return true; });
  c.window = w.get();
  w->showWindow();
  w->widget()->move(120, 80);
  w->page(windowPage::connections);
  w->buttonAt(command::language)->click();
  EXPECT_TRUE(w->widget()->isVisible());
  EXPECT_EQ(w->widget()->pos(), QPoint(120, 80));
  EXPECT_EQ(w->currentPage(), windowPage::connections);
  // Buttons and the widget are looked up afresh after the click, as pointers taken earlier would
  // belong to the window that was replaced.
  EXPECT_EQ(w->buttonAt(command::overview)->text().toStdString(), "Home");
  EXPECT_EQ(name(w->live(liveHeader)), "●  Waiting");
  w->buttonAt(command::pause)->click();
  EXPECT_TRUE(c.paused.load());
}

TEST_F(windowFixture, titleIsTheNameAndTheVersion) {
  // Set before the window is made, since the title is checked as built, with no refresh. English
  // gets a window of its own for the same reason.
  c.updates.client.Current = "1.2.3";
  auto w = make();
  EXPECT_EQ(w->widget()->windowTitle().toStdString(), "青岚 1.2.3");
  setLanguage(2);
  auto english = make();
  EXPECT_EQ(english->widget()->windowTitle().toStdString(), "Ferrow 1.2.3");
}

// A file message that is also the latest status shows once, in the status line.
TEST_F(windowFixture, aFileMessageShowsOnce) {
  auto w = make();
  // A file note also becomes the status line. While the two are equal the file label stays empty;
  // once another message takes the status line, the note appears in its own label.
  c.status.fileNote("粘贴完成");
  w->refreshWindow();
  EXPECT_EQ(w->live(liveStatusLine)->text().toStdString(), "粘贴完成");
  EXPECT_EQ(w->live(liveFileStatus)->text().toStdString(), "");
  c.status.say("已复制");
  w->refreshWindow();
  EXPECT_EQ(w->live(liveFileStatus)->text().toStdString(), "粘贴完成");
}

TEST_F(windowFixture, activityPagesByTen) {
  struct row {
    int lines;
    std::vector<std::pair<command, std::string>> presses;  // pressed, first line shown after it
  };
  auto lineAt = [](int i) { return "line " + std::to_string(i); };
  const std::vector<row> rows = {
      {0, {}},
      {10, {}},
      {13, {{command::older, lineAt(2)}, {command::newer, lineAt(12)}}},
      {100, {{command::older, lineAt(89)}, {command::older, lineAt(79)}, {command::newer, lineAt(89)}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lines);
    c.status.clearLog();
    for (int i = 0; i < r.lines; ++i) c.status.say(lineAt(i));
    auto w = make();
    w->displayActivity();
    w->refreshWindow();
    auto first = [&] { return name(w->logLabels()[0]); };
    if (r.lines == 0)
      EXPECT_EQ(first(), "暂无记录。");
    else
      EXPECT_TRUE(first().ends_with(lineAt(r.lines - 1))) << first();
    // Exactly ten lines fill one page, so the button for older ones appears only from the
    // eleventh.
    EXPECT_EQ(shown(w->buttonAt(command::older)), r.lines > activityLines);
    EXPECT_FALSE(shown(w->buttonAt(command::newer)));
    EXPECT_EQ(w->buttonAt(command::copyLog)->isEnabled(), r.lines > 0);
    for (const auto& [tag, expected] : r.presses) {
      w->buttonAt(tag)->click();
      EXPECT_TRUE(first().ends_with(expected)) << first();
      int shownLines = 0;
      // Labels past the last line have an empty accessible name, so counting the others gives the
      // lines on the page: min(10, 13 - 10) = 3 on the second page of 13.
      for (QLabel* l : w->logLabels()) shownLines += !name(l).empty();
      EXPECT_EQ(shownLines, std::min(activityLines, r.lines - w->logOffset()));
      EXPECT_EQ(shown(w->buttonAt(command::older)), w->logOffset() + activityLines < r.lines);
      EXPECT_EQ(shown(w->buttonAt(command::newer)), w->logOffset() > 0);
    }
  }
}

// The offset must go back to 0 with the log: left at 10 it would point past the end of an empty
// list.
TEST_F(windowFixture, clearingTheLogOnALaterPageShowsTheFirst) {
  for (int i = 0; i < 13; ++i) c.status.say("entry " + std::to_string(i));
  auto w = make();
  w->displayActivity();
  w->buttonAt(command::older)->click();
  ASSERT_EQ(w->logOffset(), 10);
  w->buttonAt(command::clearLog)->click();
  EXPECT_EQ(w->logOffset(), 0);
  EXPECT_EQ(name(w->logLabels()[0]), "暂无记录。");
  EXPECT_FALSE(w->buttonAt(command::clearLog)->isEnabled());
}

TEST_F(windowFixture, copiedLogStaysOnThisComputer) {
  c.status.say("first");
  c.status.say("second");
  auto w = make();
  w->displayActivity();
  w->buttonAt(command::copyLog)->click();
  std::string text;
  for (const auto& [type, data] : desk.pasteboard())
    if (type == textType) text = data;
  EXPECT_TRUE(text.find("second") < text.find("first")) << text;
  // The board's last seen change is the one this copy made, so the app does not take its own write
  // for a new copy to sync.
  EXPECT_EQ(c.clipboard.board.lastChange, desk.changeCount());
  EXPECT_EQ(c.status.statusLine(), "日志已复制到本机");
  // The confirmation goes to the status line only; logging it would add a line to the very log
  // just copied.
  EXPECT_EQ(c.status.logLines().size(), 2u) << "the confirmation is not logged";

  desk.failWrites = true;
  w->buttonAt(command::copyLog)->click();
  EXPECT_EQ(c.status.statusLine(), "复制日志失败，请重试");
}

TEST_F(windowFixture, settingsMenuHoldsItsItemsInOrder) {
  auto w = make();
  // The menu is made anew on each request, so a title set earlier must be remembered by the window
  // and used when the menu is built.
  w->setItemTitle(command::update, "更新到 2.0");
  auto menu = w->settingsMenu();
  std::vector<int> tags;
  std::string update;
  for (QAction* a : menu->actions()) {
    tags.push_back(a->isSeparator() ? 0 : a->data().toInt());
    if (a->data().toInt() == static_cast<int>(command::update)) update = a->text().toStdString();
  }
  // Separators count as 0. The list holds the commands' numeric values, so renumbering a command
  // fails here as well as moving an item.
  EXPECT_EQ(tags, (std::vector<int>{13, 15, 0, 5, 19, 3, 0, 14, 23, 0, 6}));
  EXPECT_EQ(update, "更新到 2.0");
}

TEST_F(windowFixture, paletteFollowsTheDesktop) {
  auto w = make();
  // The palette belongs to the whole application, so the original is kept: setting it again checks
  // the way back to light and leaves later tests unaffected.
  QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(30, 30, 32));
  dark.setColor(QPalette::WindowText, Qt::white);
  QApplication::setPalette(dark);
  w->refreshWindow();
  EXPECT_TRUE(w->dark());
  EXPECT_EQ(w->widget()->palette().color(QPalette::Window), QColor(30, 30, 32));
  EXPECT_EQ(w->intro()->palette().color(QPalette::WindowText), rgb(85, 220, 199));
  QApplication::setPalette(light);
  w->refreshWindow();
  EXPECT_FALSE(w->dark());
  EXPECT_EQ(w->widget()->palette().color(QPalette::Window), rgb(248, 250, 252));
  EXPECT_EQ(w->intro()->palette().color(QPalette::WindowText), rgb(0, 111, 106));
}

TEST_F(windowFixture, closingHidesWithATrayAndMinimisesWithout) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    auto w = make(tray);
    w->showWindow();
    w->widget()->close();
    // A minimised window is not hidden, so the two checks are opposites: with a tray hidden and
    // not minimised, without one the reverse.
    EXPECT_EQ(w->widget()->isHidden(), tray);
    EXPECT_EQ(w->widget()->isMinimized(), !tray);
    w->buttonAt(command::pause)->click();  // still reachable: the window is the home
    EXPECT_EQ(c.paused.load(), true);
    // Resumes, because both rounds share the same app state and the next one expects its press to
    // pause.
    w->buttonAt(command::pause)->click();
  }
}

// The keys of the application menu work in the window: each is set on one action only.
TEST_F(windowFixture, closeAndQuitKeysWork) {
  // The handler only records commands, so the quit key can be tried without quitting. The list is
  // declared before the window and so outlives it.
  std::vector<command> pressed;
  mainWindow w(
      c, [&](QAbstractButton*, command cmd) { pressed.push_back(cmd); }, [] { return true; });
  c.window = &w;
  w.showWindow();
  // Qt gives shortcuts only to the active window, so the keys must wait for activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.widget()));
  // The offscreen platform binds keys as Windows does, where quitting has no key.
  if (QKeySequence quit(QKeySequence::Quit); !quit.isEmpty()) {
    QTest::keySequence(w.widget(), quit);
    // Qt triggers neither of two actions that share a key in the same window, so a key set twice
    // would leave this list empty.
    EXPECT_EQ(pressed, std::vector<command>{command::quit});
  }
  QTest::keyClick(w.widget(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(w.widget()->isHidden());
  // The window is a local that is destroyed at the end of the body, before TearDown runs, so the
  // app lets go of it here.
  c.window = nullptr;
}

TEST_F(windowFixture, pagesSwitchFromTheirTabs) {
  auto w = make();
  // The overview comes last because a new window starts on it; pressed first, its tab would have
  // nothing to change.
  const std::pair<command, windowPage> tabs[] = {{command::transfers, windowPage::transfers},
                                                 {command::connections, windowPage::connections},
                                                 {command::activity, windowPage::activity},
                                                 {command::overview, windowPage::overview}};
  for (auto [tag, n] : tabs) {
    w->buttonAt(tag)->click();
    EXPECT_EQ(w->currentPage(), n);
    for (windowPage i : windowPages) EXPECT_EQ(shown(w->pageView(i)), i == n);
    // To a screen reader the tabs are page tabs, the shown one selected.
    for (auto [other, m] : tabs) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w->buttonAt(other));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->role(), QAccessible::PageTab);
      EXPECT_EQ(a->state().selected, m == n);
      EXPECT_EQ(a->text(QAccessible::Name), w->buttonAt(other)->text());
    }
  }
}

TEST_F(windowFixture, dropTakesLocalFilesOnlyWhenAComputerMayGetThem) {
  auto w = make();
  QWidget* area = w->widget()->findChild<QWidget*>(QStringLiteral("dropArea"));
  ASSERT_NE(area, nullptr);
  // Sends the events as Qt does in a real drag: the drop follows only if the enter was accepted.
  // The result tells whether the drop was taken in the end.
  auto drag = [&](const std::string& uris) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(uris));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    return drop.isAccepted();
  };
  const std::string local = uriList({"/tmp/a b.txt", "/tmp/c"});
  EXPECT_FALSE(drag(local)) << "nothing connected";
  auto peer = connect("peer-id");
  struct row {
    const char* what;
    std::string uris;
    bool paused;
    bool taken;
  };
  // A drop is taken whole or not at all: one remote address among local files refuses them all and
  // leaves no paths behind.
  const std::vector<row> rows = {
      {"local files", local, false, true},
      {"one of them remote", local + "sftp://host/x\r\n", false, false},
      {"not a file", "https://example.org/\r\n", false, false},
      {"sync paused", local, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    c.paused = r.paused;
    // No tick runs here to take the paths, so a drop left from the row before would make the area
    // refuse this one.
    c.parcelUI->dropped.clear();
    EXPECT_EQ(drag(r.uris), r.taken);
    const std::vector<std::string> expected{"/tmp/a b.txt", "/tmp/c"};
    EXPECT_EQ(c.parcelUI->dropped, r.taken ? expected : std::vector<std::string>{});
  }
  c.paused = false;
  c.parcelUI->dropped = {"/tmp/earlier"};
  EXPECT_FALSE(drag(local)) << "an earlier drop waits for the tick";
  c.parcelUI->dropped.clear();
  EXPECT_TRUE(drag(local));
  // Emptied again so that the last refusal can come only from the device's mode, not from a
  // waiting drop.
  c.parcelUI->dropped.clear();
  settings([](desktopSettings& s) { s.Devices["peer-id"].Mode = modeReceiveOnly; });
  EXPECT_FALSE(drag(local)) << "the only computer may not be sent to";
}

// No text of the window is cut off or runs out of its control, in any language.
TEST_F(windowFixture, everyTextFitsInEveryLanguage) {
  for (int lang = 0; lang < static_cast<int>(languages.size()); ++lang) {
    setLanguage(lang);
    SCOPED_TRACE(std::string(languages[static_cast<std::size_t>(lang)].code));
    auto w = make();
    // Said after the language is set, so the status line too is measured in the language under
    // test.
    c.status.say(tr("等待同组设备"));
    for (windowPage n : windowPages) {
      w->page(n);
      w->refreshWindow();
      for (QPushButton* b : w->widget()->findChildren<QPushButton*>()) {
        // Asks as if the window were on screen, though it is never shown here. Controls of the
        // other pages are skipped and get their turn when their own page is chosen.
        if (!b->isVisibleTo(w->widget()) || b->text().isEmpty()) continue;
        EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
      }
      for (QLabel* l : w->widget()->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(w->widget()) || l->text().isEmpty()) continue;
        // A wrapping label is cut when the height its text needs at this width exceeds its own.
        // One on a single line shortens its text and keeps the whole as the tooltip, so a
        // difference between the two means it was cut.
        if (l->wordWrap())
          EXPECT_LE(l->heightForWidth(l->width()), l->height()) << l->text().toStdString();
        else
          EXPECT_EQ(l->text(), l->toolTip().isEmpty() ? l->text() : l->toolTip())
              << "cut: " << l->toolTip().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace ferrow
