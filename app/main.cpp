// Ferrow: start-up on the desktop, then the tray, the main tick and the event loop.
#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/actions.h"
#include "app/checknetwork.h"
#include "app/codefile.h"
#include "app/controller.h"
#include "app/dialogs/dialogs.h"
#include "app/folder.h"
#include "app/hotkeys.h"
#include "app/sendsocket.h"
#include "app/startup.h"
#include "app/tick.h"
#include "app/tray.h"
#include "app/window/window.h"
#include "core/locale.h"
#include "desktop/login.h"
#include "platform/qt/startup.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// How long a failed background start waits for its notification to leave.
constexpr auto notificationGrace = 1000ms;

// The tray and the main window both show the titles that change.
class bothViews : public statusView {
 public:
  bothViews(statusView& a, statusView& b) : a_(a), b_(b) {}
  void setTitle(const std::string& title) override {
    a_.setTitle(title);
    b_.setTitle(title);
  }
  void setItemTitle(command item, const std::string& title) override {
    a_.setItemTitle(item, title);
    b_.setItemTitle(item, title);
  }
  void retranslate() override {
    a_.retranslate();
    b_.retranslate();
  }

 private:
  statusView& a_;
  statusView& b_;
};

// The tray's side of the app: every item is an action, and without a tray the main window is
// the app's home.
class trayOfApp : public trayHost {
 public:
  explicit trayOfApp(controller& c) : c_(c) {}
  void pressed(command cmd) override { action(c_, cmd); }
  bool ownWindow() override { return true; }
  void showOwnWindow() override {
    if (c_.window) c_.window->showWindow();
  }

 private:
  controller& c_;
};

void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

int run(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  std::string systemTag = QLocale::system().uiLanguages().value(0).toStdString();
  setLanguage(matchLocale(systemTag));
  if (auto answer = commandLineAnswer(first)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  displayProbe probe;
  displayKind display = prepareDisplay(&probe);
  if (display == displayKind::none) {
    fail(tr("没有可用的图形桌面，青岚无法启动。"));
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Ferrow"));
  // Notifications name the desktop entry, whose name and icon the notification server shows.
  QGuiApplication::setDesktopFileName(QStringLiteral("app.quelmo.ferrow"));
  QApplication::setWindowIcon(ferrowIcon());
  auto desktop = openDesktop(display);
  qtDesktop& desk = *desktop;

  bool sending = first == "--send";
  std::vector<std::string> toSend = sending ? sendArguments(argc, argv, 2) : std::vector<std::string>{};
  // Checked here, in the process the user started, so that a wrong path is told where it was
  // given and ends with a failure, whether or not Ferrow runs already.
  if (auto bad = firstUnreadable(toSend)) {
    std::string text = tr("无法读取要发送的文件：%s", bad->path);
    fail(text);
    desk.alert(tr("文件直传"), text, {tr("知道了")});
    return 1;
  }
  startOptions options;
  options.first = first;
  options.whileRunning = [&](const std::filesystem::path& folder) -> std::optional<int> {
    if (!sending) return askToShow(folder) ? std::optional(0) : std::nullopt;
    if (toSend.empty() || forwardSend(folder, toSend)) return 0;
    desk.alert(tr("文件直传"), tr("青岚已在运行，但没有接收要发送的文件"), {tr("知道了")});
    return 1;
  };
  options.systemTag = systemTag;
  options.askCode = [](const std::string& proposal) { return codeDialog("", proposal); };
  options.settingsRead = [](bool upgraded) {
    std::error_code ec;
    if (upgraded && std::filesystem::exists(loginFile(), ec)) (void)setLogin(true);
  };
  auto opened = openStart(desk, options);
  if (const int* rc = std::get_if<int>(&opened)) {
    // A background start tells why in a notification, which is sent once the event loop runs.
    if (*rc != 0 && first == "--background") {
      QTimer::singleShot(notificationGrace, &app, [] { QApplication::exit(0); });
      QApplication::exec();
    }
    return *rc;
  }
  startFiles& files = std::get<startFiles>(opened);

  controller c(desk, files.folder, files.code);
  clipboardRoute route = describeRoute(display, desk.clipboardMechanism(), probe);
  openInstance(c, files, {route.name, route.needs, route.notes});

  // The window goes first: without a tray it is the app's home, which the tray brings up when it
  // goes away.
  trayOfApp trayHost(c);
  std::unique_ptr<trayHome> home;
  mainWindow window(
      c, [&c](QAbstractButton*, command cmd) { action(c, cmd); },
      [&home] { return home && home->hasTray(); });
  home = std::make_unique<trayHome>(trayHost);
  toolkitDialogs ui(c, window, [&window] { return window.widget(); });
  bothViews views(*home, window);
  desk.setNotificationFallback(
      [&home](const std::string& title, const std::string& text) { home->message(title, text); });

  // Before the start, whose direct networking may alert: the tick runs while the alert is open.
  // None of it runs before the event loop (or such an alert's) does.
  desk.startTick(tickPeriod, [&c] { tick(c); });
  // A change, a finished clipboard read or a received clip is handled at once; the timer keeps
  // its period.
  desk.onClipboardChanged([&c] { tick(c); });
  desk.onClipboardRead([&c] { tick(c); });
  eventWatch watch(c.sessions.events, [&app, &c] {
    QMetaObject::invokeMethod(
        &app, [&c] { tick(c); }, Qt::QueuedConnection);
  });

  // exit(), not quit(): quit() first closes every window, and the home window refuses to close.
  startInstance(c, files, {&views, &window, &ui, [] { QApplication::exit(0); }, toSend});
  // Without a tray the window is the only way into the app, so a background start only minimises it.
  if (!home->hasTray() && files.background) window.widget()->showMinimized();

  int rc = QApplication::exec();
  desk.stopTick();
  hot(c, false);
  shutdownApp(c);
  return rc;
}

}  // namespace
}  // namespace ferrow

int main(int argc, char** argv) {
  // The network check runs before anything of the desktop: it needs no display.
  if (argc > 1 && std::string(argv[1]) == ferrow::checkNetworkFlag) {
    ferrow::setLanguage(ferrow::matchLocale(QLocale::system().uiLanguages().value(0).toStdString()));
    return ferrow::checkNetworkCommand({argv + 2, argv + argc}, stdout, stderr);
  }
  return ferrow::run(argc, argv);
}
