/*
 * Drives the permission guide through its public functions and reads the real widgets back. The
 * bed hands the guide a system state, a clock and a front flag that the test changes by hand, so
 * nothing moves until a test advances the time and calls permissionTick. Changes to the state
 * reach the window only at the guide's next read, and the bed counts those reads. The first-start
 * marker is a real file in a temporary folder, and the last test uses the application's clipboard.
 */
#include "guide/dialogs/permission_guide.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/files.h"

#include "core/locale.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

// The baseline in which all four rows work; a test spoils the fields it is about. The inbox path
// is only text here, and whether it is writable is told by the flag.
guideState good() {
  guideState s;
  s.connectedLAN = true;
  s.inbox = "/home/u/Downloads/Ferrow";
  s.inboxWritable = true;
  return s;
}

// A guide over a temporary configuration folder, with the system state and clock in its hands.
struct bed {
  fs::path config;
  // The read hook returns a copy of this, so a change stays unseen until the guide reads again.
  guideState system = good();
  int reads = 0;
  int folderChoices = 0;
  int networkChecks = 0;
  std::vector<bool> testing;
  std::vector<std::string> said;
  bool front = true;
  // An hour past the clock's epoch, so the guide's due times, which start at zero, have already
  // passed at the first tick.
  clk::time_point at = clk::time_point{} + std::chrono::hours(1);
  QWidget* owner = nullptr;  // the main window
  std::unique_ptr<permissionGuide> g;

  bed() {
    // Qt needs its application object before the first widget, so this comes before everything
    // else.
    testApp();
    // The process id separates parallel runs and the object's address separates beds alive at the
    // same time. An address may come back later, but by then the destructor has removed the
    // folder.
    config = fs::temp_directory_path() / ("guide-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(config);
    guideHooks h;
    h.config = config;
    h.version = "1.2.2";
    // The hooks keep this pointer, so a bed must stay where it was made. Its unique_ptr member and
    // declared destructor leave it neither copyable nor movable.
    h.read = [this] {
      ++reads;
      return system;
    };
    // A fixed success in place of the real clipboard, so the row tests do not depend on what was
    // copied before.
    h.testBoard = [] { return std::make_pair(std::string("本次读取成功"), true); };
    h.testing = [this](bool on) { testing.push_back(on); };
    h.chooseFolder = [this] { ++folderChoices; };
    h.checkNetwork = [this] { ++networkChecks; };
    h.say = [this](const std::string& t) { said.push_back(t); };
    h.active = [this] { return front; };
    h.now = [this] { return at; };
    h.over = [this] { return owner; };
    g = std::make_unique<permissionGuide>(std::move(h));
  }
  ~bed() {
    // The guide goes first, while the members its hooks refer to are still alive and before the
    // folder it writes its marker to is removed.
    g.reset();
    fs::remove_all(config);
  }
  QLabel* find(const char* name, int i) const {
    // Labels are found by name and row number, such as status2. The guide must have been shown
    // once, because window() is null before that.
    return g->window()->findChild<QLabel*>(QString("%1%2").arg(name).arg(i));
  }
  std::string text(const char* name, int i) const { return find(name, i)->text().toStdString(); }
  QPushButton* rowButton(int i) const {
    return g->window()->findChild<QPushButton*>(QString("button%1").arg(i));
  }
  QPushButton* titled(const char* t) const {
    // Compares the visible text, so it has to be given in the current display language. No match
    // gives null.
    for (auto* b : g->window()->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(t)) return b;
    return nullptr;
  }
  bool marked() const { return fs::exists(config / firstStartMarker); }
};

struct shownCase {
  const char* what;
  std::function<void(guideState&)> change;
  int row;
  const char* status;
  QColor colour;       // invalid: the neutral secondary colour
  const char* button;  // empty: hidden
};

TEST(permissionGuide, RowsShowTheirStatusHintAndButton) {
  const QColor green = rgb(52, 199, 89), orange = rgb(255, 149, 0);
  const std::vector<shownCase> cases = {
      {"X11 clipboard", [](guideState&) {}, 0, "已允许", green, "检查读取"},
      {"Wayland without data-control", [](guideState& s) { s.backgroundClipboard = false; }, 0,
       "仅在窗口激活时", orange, ""},
      {"connected on the LAN", [](guideState&) {}, 1, "已连接", green, "检查网络…"},
      {"waiting, no firewall", [](guideState& s) { s.connectedLAN = false; }, 1, "等待连接", {}, "检查网络…"},
      {"ufw on",
       [](guideState& s) {
         s.connectedLAN = false;
         s.firewall = firewallTool::ufw;
       },
       1, "防火墙已开启", orange, "刷新"},
      {"paused", [](guideState& s) { s.stopped = true; }, 1, "已暂停", {}, "检查网络…"},
      {"read-only inbox", [](guideState& s) { s.inboxWritable = false; }, 2, "不可写入", orange, "选择…"},
      {"shortcuts taken", [](guideState& s) { s.shortcuts = shortcutState::taken; }, 3, "已被占用", orange,
       ""},
  };
  for (const auto& k : cases) {
    // A fresh bed for each case, so a change made for one does not carry over to the next.
    bed b;
    k.change(b.system);
    showPermissionGuide(*b.g, false);
    // Title and hint are taken from rows() for the same state, so the test pins how they are
    // shown; status and button are spelled out in the table.
    auto expected = rows(b.system)[k.row];
    EXPECT_EQ(b.text("title", k.row), expected.title) << k.what;
    EXPECT_EQ(b.text("status", k.row), k.status) << k.what;
    EXPECT_EQ(b.text("hint", k.row), expected.hint) << k.what;
    // An invalid colour in the table stands for the palette's secondary text colour, which depends
    // on the theme and is looked up at run time.
    QColor want = k.colour.isValid() ? k.colour : testApp().palette().color(QPalette::PlaceholderText);
    EXPECT_EQ(b.find("status", k.row)->palette().color(QPalette::WindowText), want) << k.what;
    QPushButton* button = b.rowButton(k.row);
    // An empty string begins with its terminating zero, so the comparison is false and the button
    // must be hidden.
    EXPECT_EQ(button->isVisible(), *k.button != 0) << k.what;
    if (*k.button) {
      EXPECT_EQ(button->text().toStdString(), k.button) << k.what;
      // The button's text alone does not tell which row it belongs to, so the accessible name puts
      // the row title before it.
      EXPECT_EQ(button->accessibleName().toStdString(), expected.title + " · " + k.button) << k.what;
    }
    EXPECT_EQ(clippedTexts(b.g->window()), std::vector<std::string>{}) << k.what;
  }
}

TEST(permissionGuide, TheWindowIsBuiltOnceAndTitledWithTheVersion) {
  bed b;
  showPermissionGuide(*b.g, true);
  // Kept for the comparison after the second showing: closing only hides the window, and the same
  // object must come back.
  QWidget* w = b.g->window();
  EXPECT_EQ(w->windowTitle().toStdString(), "青岚 1.2.2 · 授权检查");
  EXPECT_EQ(w->size(), QSize(guideWidth, guideHeight));
  EXPECT_NE(b.titled("稍后检查"), nullptr);
  ASSERT_TRUE(handlePermissionAction(*b.g, b.titled("稍后检查")));
  EXPECT_FALSE(w->isVisible());
  showPermissionGuide(*b.g, false);
  EXPECT_EQ(b.g->window(), w);
  EXPECT_TRUE(w->isVisible());
  // The same window has changed form: its closing button now reads as it does outside the first
  // start.
  EXPECT_NE(b.titled("完成"), nullptr);
  // A button the guide does not own is left alone and reported with false, so a common handler can
  // try elsewhere.
  QPushButton other;
  EXPECT_FALSE(handlePermissionAction(*b.g, &other));
}

// A language chosen while it is open: the guide is made again in it, still the first start's form.
TEST(permissionGuide, ANewLanguageRemakesTheOpenGuide) {
  bed b;
  showPermissionGuide(*b.g, true);
  // The language is shared by the whole process. The window changes only when
  // retranslatePermissionGuide is called.
  setLanguage(2);
  retranslatePermissionGuide(*b.g);
  // Fetched after the remake, since an earlier pointer would refer to the window that was
  // replaced.
  QWidget* w = b.g->window();
  std::string title = w ? w->windowTitle().toStdString() : "";
  bool shown = w && w->isVisible();
  bool later = b.titled("Later") != nullptr;
  std::string row = w ? b.text("title", 0) : "";
  // Put back before the first expectation. The results were copied into locals above, so a failure
  // below cannot leave later tests in another language.
  setLanguage(0);
  EXPECT_EQ(title, "Ferrow 1.2.2 · Permissions");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(later);
  EXPECT_EQ(row, "Clipboard");
}

// One press and what it must leave behind: the hooks called, the row's new status and the status
// line.
struct actionCase {
  const char* what;
  std::function<void(guideState&)> change;
  int row;
  const char* answer;  // the clipboard alert's button; empty: no alert expected
  int folderChoices;
  std::vector<bool> testing;
  const char* status;  // the row's status after the action
  const char* line;    // the status line after it
};

TEST(permissionGuide, TheNetworkRowOpensTheNetworkCheck) {
  bed b;
  b.system.connectedLAN = false;
  showPermissionGuide(*b.g, false);
  ASSERT_EQ(b.rowButton(1)->text().toStdString(), "检查网络…");
  ASSERT_TRUE(handlePermissionAction(*b.g, b.rowButton(1)));
  EXPECT_EQ(b.networkChecks, 1);
  // The network check must not be mistaken for the other hook that leads to a settings page.
  EXPECT_EQ(b.folderChoices, 0);
}

TEST(permissionGuide, EachRowButtonDoesItsAction) {
  const std::vector<actionCase> cases = {
      {"clipboard test run",
       [](guideState&) {},
       0,
       "申请并检查",
       0,
       {true, false},
       "本次读取成功",
       "本次读取成功"},
      {"clipboard test cancelled", [](guideState&) {}, 0, "取消", 0, {true, false}, "已允许", ""},
      {"receiving folder chosen", [](guideState& s) { s.inboxWritable = false; }, 2, "", 1, {}, "可写入", ""},
      {"firewall looked at again",
       [](guideState& s) { s.firewall = firewallTool::ufw; },
       1,
       "",
       0,
       {},
       "已连接",
       ""},
  };
  for (const auto& k : cases) {
    bed b;
    k.change(b.system);
    showPermissionGuide(*b.g, false);
    // What the user fixed outside meanwhile shows after the action.
    b.system = good();
    int before = b.reads;
    // Has to be armed before the press: the alert is modal, so handlePermissionAction returns only
    // after it has been answered.
    auto answer = onModal([&k](QDialog* d) { pressButton(d, k.answer); });
    ASSERT_TRUE(handlePermissionAction(*b.g, b.rowButton(k.row))) << k.what;
    EXPECT_EQ(answer.fired(), *k.answer != 0) << k.what;
    EXPECT_EQ(b.folderChoices, k.folderChoices) << k.what;
    // Cancelling also gives true and then false. Without the closing false the app would go on
    // keeping its paste key idle.
    EXPECT_EQ(b.testing, k.testing) << k.what;
    // One read for each action, cancelled or not: none would leave the rows stale, and a second
    // would be wasted work.
    EXPECT_EQ(b.reads, before + 1) << k.what;
    // After a test that ran, the row shows its result in place of the usual status; after a
    // cancelled one the usual status stays.
    EXPECT_EQ(b.text("status", k.row), k.status) << k.what;
    EXPECT_EQ(b.g->window()->findChild<QLabel*>("statusLine")->text().toStdString(), k.line) << k.what;
  }
}

TEST(permissionGuide, RefreshesEverySecondInFrontAndAtOnceOnReturn) {
  bed b;
  // With neither a window nor a marker, the tick must not even read the system.
  permissionTick(*b.g);  // no window yet
  EXPECT_EQ(b.reads, 0);
  showPermissionGuide(*b.g, false);
  struct step {
    const char* what;
    bool front;
    int seconds;  // advanced before the tick
    int reads;    // total after it
  };
  // Showing reads once. A second in front brings the total to 2, five seconds behind add nothing,
  // the return makes it 3 at once, and a tick at that same moment leaves it at 3.
  const std::vector<step> steps = {
      {"in front, within the second", true, 0, 1},
      {"in front, a second later", true, 1, 2},
      {"behind", false, 5, 2},
      {"back in front, within the second", true, 0, 3},
      {"still in front", true, 0, 3},
  };
  for (const auto& s : steps) {
    b.front = s.front;
    b.at += std::chrono::seconds(s.seconds);
    permissionTick(*b.g);
    EXPECT_EQ(b.reads, s.reads) << s.what;
  }
}

struct markerCase {
  const char* what;
  bool firstStart;
  const char* closing;  // pressed at the end; empty: none
};

TEST(permissionGuide, ShowingTheGuideEndsTheFirstStartWhateverIsPressed) {
  const std::vector<markerCase> cases = {
      {"first start, later", true, "稍后检查"},
      {"first start, left open", true, ""},
      {"from the menu, done", false, "完成"},
  };
  for (const auto& k : cases) {
    bed b;
    b.system.inboxWritable = false;  // one row asks for attention, as on many desktops
    showPermissionGuide(*b.g, k.firstStart);
    if (*k.closing) ASSERT_TRUE(handlePermissionAction(*b.g, b.titled(k.closing))) << k.what;
    // Holds for the guide left open too, so the marker is written by showing the window and not by
    // the button that closes it.
    EXPECT_FALSE(firstStart(b.config)) << k.what;
    // The digits run from right to left: the last one is row 0, so the 0 in second place from the
    // left is row 2.
    guideWorking worked("1011");  // all but the receiving folder, row 2
    EXPECT_EQ(readFirstStartMarker(b.config), worked) << k.what;
  }
}

// A step of one continuous story: the system and the clock carry over from the step before.
struct watchStep {
  const char* what;
  std::function<void(guideState&)> change;  // of the system, before the tick
  int seconds;                              // advanced before the tick
  bool opens;                               // the closed guide opens by itself
};

TEST(permissionGuide, TheClosedGuideOpensOnceWhenSomethingThatWorkedStops) {
  bed b;
  b.system.firewall = firewallTool::ufw;  // attention from the start: never opens the guide
  showPermissionGuide(*b.g, true);
  ASSERT_TRUE(handlePermissionAction(*b.g, b.titled("稍后检查")));
  auto readOnly = [](guideState& s) { s.inboxWritable = false; };
  auto writable = [](guideState& s) { s.inboxWritable = true; };
  // The first two looks open nothing; losing a LAN computer does not count as a failure. The
  // folder then breaks 1 second after a look and goes unnoticed, and 4 more seconds complete the
  // period of 5 and open the guide. It stays closed while the folder remains broken, and recovery
  // arms it again. In the last step the folder is already known to be broken, so it is the
  // shortcuts that open it.
  const std::vector<watchStep> steps = {
      {"nothing changed", [](guideState&) {}, 5, false},
      {"a LAN computer went away", [](guideState& s) { s.connectedLAN = false; }, 5, false},
      {"the folder became read-only, within the period", readOnly, 1, false},
      {"the folder became read-only, next look", readOnly, 4, true},
      {"still read-only after the guide was closed", readOnly, 5, false},
      {"writable again", writable, 5, false},
      {"read-only once more", readOnly, 5, true},
      {"the shortcuts taken as well", [](guideState& s) { s.shortcuts = shortcutState::taken; }, 5, true},
  };
  for (const auto& s : steps) {
    s.change(b.system);
    b.at += std::chrono::seconds(s.seconds);
    permissionTick(*b.g);
    EXPECT_EQ(b.g->window()->isVisible(), s.opens) << s.what;
    // Closes the guide again, because the next step is about the closed one; an open guide in
    // front would refresh its rows instead.
    if (b.g->window()->isVisible()) ASSERT_TRUE(handlePermissionAction(*b.g, b.titled("完成"))) << s.what;
  }
}

struct startCase {
  const char* what;
  std::optional<std::string> marker;  // what the marker says at the start; nullopt: none
  bool opens;
};

TEST(permissionGuide, AtTheNextStartItOpensOnlyForWhatWorkedWhenItLastLooked) {
  // The marker starts with ok, followed by one line for each row that worked. With ok alone
  // nothing is known to have worked, so nothing can be said to have stopped.
  const std::vector<startCase> cases = {
      {"the folder worked at the last look", std::string("ok\nclipboard\nfolder"), true},
      {"the folder did not work then either", std::string("ok\nclipboard\nshortcuts"), false},
      {"an older version's marker", std::string("ok"), false},
      {"a start in the background before the first start", std::nullopt, false},
  };
  for (const auto& k : cases) {
    bed b;
    // Written before the first tick, because the guide reads the marker at its first look and
    // keeps what it said.
    if (k.marker) ASSERT_TRUE(desktopWrite(b.config / firstStartMarker, *k.marker).ok()) << k.what;
    b.system.inboxWritable = false;
    permissionTick(*b.g);
    // The window is null when the guide was never opened, so that is tested before asking whether
    // it is visible.
    EXPECT_EQ(b.g->window() && b.g->window()->isVisible(), k.opens) << k.what;
    // A marker is never made by looking alone.
    EXPECT_EQ(firstStart(b.config), !k.marker && !k.opens) << k.what;
  }
}

TEST(permissionGuide, OpensCentredOverTheMainWindowWithEachRowsSymbol) {
  struct placeCase {
    const char* what;
    bool mainShown;
  };
  for (const placeCase& k :
       {placeCase{"over the main window", true}, placeCase{"main window hidden", false}}) {
    bed b;
    // Inside the screen, larger than the guide.
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    // Moved off the corner by 40 and 20, and 700 by 562 in size for a guide of 660 by 502. Its
    // centre thus lies 390 and 301 from the corner of the usable screen, give or take a pixel.
    main.setGeometry(QRect(screen.topLeft() + QPoint(40, 20), QSize(guideWidth + 40, guideHeight + 60)));
    if (k.mainShown) main.show();
    b.owner = &main;
    showPermissionGuide(*b.g, true);
    // A hidden main window must not be used as the reference, even though the hook still returns
    // it.
    QRect around = k.mainShown ? main.frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
    // Within what a window frame adds.
    QPoint off = b.g->window()->frameGeometry().center() - around.center();
    // The horizontal and vertical distances are added, so together they may reach 8 pixels.
    EXPECT_LE(off.manhattanLength(), 8) << k.what;
  }
  bed b;
  showPermissionGuide(*b.g, false);
  int symbols = 0;
  // Each label that carries a picture adds 1; four are expected, one for each row.
  for (auto* l : b.g->window()->findChildren<QLabel*>()) symbols += !l->pixmap().isNull();
  EXPECT_EQ(symbols, 4);
}

TEST(permissionGuide, TheClipboardTestReadsPlainTextOnly) {
  testApp();
  struct boardCase {
    const char* what;
    // Makes new data at each call, because the clipboard takes ownership of what it is given and
    // deletes it.
    std::function<QMimeData*()> content;
    const char* message;
    bool ok;
  };
  const std::vector<boardCase> cases = {
      {"plain text",
       [] {
         auto* d = new QMimeData;
         d->setText("hello");
         return d;
       },
       "本次读取成功", true},
      {"a copied file",
       [] {
         auto* d = new QMimeData;
         d->setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
         return d;
       },
       "未测。请先复制一小段普通文字再检查。", false},
      {"a password marked secret",
       [] {
         auto* d = new QMimeData;
         d->setText("hunter2");
         // The text is there and could be read, yet the mark must stop the test before it, and the
         // message says why.
         d->setData("x-kde-passwordManagerHint", "secret");
         return d;
       },
       "未读取：这段内容被标为机密，检查不会读取它。请复制普通文字后再检查。", false},
      {"a hint that holds nothing",
       [] {
         auto* d = new QMimeData;
         d->setText("hunter2");
         // The second spelling of the hint, with a text/ prefix. An empty value is taken as
         // secret, unlike the value public further down.
         d->setData("text/x-kde-passwordManagerHint", "");
         return d;
       },
       "未读取：这段内容被标为机密，检查不会读取它。请复制普通文字后再检查。", false},
      {"a concealed copy",
       [] {
         auto* d = new QMimeData;
         d->setText("hunter2");
         // Here the presence of the type is enough; its data is empty.
         d->setData("org.nspasteboard.ConcealedType", "");
         return d;
       },
       "未读取：这段内容被标为机密，检查不会读取它。请复制普通文字后再检查。", false},
      {"a hint that is not secret",
       [] {
         auto* d = new QMimeData;
         d->setText("plain words");
         d->setData("x-kde-passwordManagerHint", "public");
         return d;
       },
       "本次读取成功", true},
      {"an image only",
       [] {
         auto* d = new QMimeData;
         // Data without any text gets a message of its own, different from the one for copied
         // files.
         d->setData("image/png", QByteArray("\x89PNG", 4));
         return d;
       },
       "未找到测试文字。请复制普通文字后再检查。", false},
  };
  for (const auto& k : cases) {
    QGuiApplication::clipboard()->setMimeData(k.content());
    auto [message, ok] = testBoard();
    // The expected message goes through tr as well, so the comparison holds in whichever language
    // is set.
    EXPECT_EQ(message, tr(k.message)) << k.what;
    EXPECT_EQ(ok, k.ok) << k.what;
  }
}

}  // namespace
}  // namespace ferrow
