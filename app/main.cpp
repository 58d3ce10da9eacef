// Ferrow: start-up on the desktop, then the tray, the main tick and the event loop.
#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/actions.h"
#include "app/codefile.h"
#include "app/controller.h"
#include "app/dialogs/dialogs.h"
#include "app/folder.h"
#include "app/hotkeys.h"
#include "app/tick.h"
#include "app/tray.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "platform/qt/startup.h"
#include "shell/login.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// "--upgraded": the old copy is quitting; its lock is tried this often, this far apart.
constexpr int upgradeLockTries = 150;
constexpr auto upgradeLockPause = 100ms;

void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

int run(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  std::string systemTag = QLocale::system().uiLanguages().value(0).toStdString();

  auto folder = configFolder();
  if (!folder) {
    setLanguage(matchLocale(systemTag));
    fail(tr("无法创建配置文件夹，青岚无法启动。"));
    return 1;
  }
  auto lock = runningLock::open(*folder);
  loadLocale(*folder, systemTag);
  if (!lock) {
    fail(tr("无法创建配置文件夹，青岚无法启动。"));
    return 1;
  }
  displayKind display = prepareDisplay();
  if (display == displayKind::none) {
    fail(tr("没有可用的图形桌面，青岚无法启动。"));
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Ferrow"));
  // Notifications name the desktop entry, whose name and icon the notification server shows.
  QGuiApplication::setDesktopFileName(QStringLiteral("app.quelmo"));
  QApplication::setWindowIcon(ferrowIcon());
  auto desktop = openDesktop(display);
  qtDesktop& desk = *desktop;

  bool background = first == "--background";
  if (first == "--upgraded")
    for (int i = 0; i < upgradeLockTries && !lock->tryLock(); ++i)
      std::this_thread::sleep_for(upgradeLockPause);
  if (!lock->tryLock()) {
    if (background) return 0;
    desk.alert(tr("青岚已在运行"),
               tr("请先退出旧版青岚。如果找不到托盘图标，请在系统监视器中搜索 Ferrow / "
                  "Quelmo，结束旧进程，然后重新打开新版。"),
               {tr("知道了")});
    return 0;
  }

  auto settings = readDesktop(*folder);
  if (!settings) {
    desk.alert(tr("设置无法读取，同步已停用"), "", {tr("知道了")});
    return 1;
  }
  controller c(desk, *folder);
  c.background = background;
  c.settings.publish(std::make_shared<const desktopSettings>(*settings));
  std::error_code ec;
  if (first == "--upgraded" && std::filesystem::exists(loginFile(), ec)) (void)setLogin(true);
  c.paused = settings->Paused;

  c.code = readCode(*folder);
  if (c.code.empty()) {
    if (background) return 0;
    c.code = codeDialog("");
    if (c.code.empty()) return 0;
    if (!writeCode(*folder, c.code)) {
      desk.alert(tr("配对码未保存，青岚无法启动。"), "", {tr("知道了")});
      return 1;
    }
  }
  c.sessions.setCode(c.code);
  c.clipboard.board.lastChange = desk.changeCount();

  trayHome home([&c](int tag) { action(c, tag); });
  toolkitDialogs ui(c, [&home] { home.showWindow(); });
  c.view = &home;
  c.dialogs = &ui;
  // exit(), not quit(): quit() first closes every window, and the home window refuses to close.
  c.quit = [] { QApplication::exit(0); };
  desk.setNotificationFallback(
      [&home](const std::string& title, const std::string& text) { home.message(title, text); });
  started(c);
  // Without a tray the window is the only way into the app, so a background start only minimises it.
  if (!home.hasTray()) home.showWindow(background);

  desk.startTick(tickPeriod, [&c] { tick(c); });
  // A change or a received clip is handled at once; the timer keeps its period.
  desk.onClipboardChanged([&c] { tick(c); });
  eventWatch watch(c.sessions.events, [&app, &c] {
    QMetaObject::invokeMethod(
        &app, [&c] { tick(c); }, Qt::QueuedConnection);
  });
  startDirect(c);

  int rc = QApplication::exec();
  desk.stopTick();
  hot(c, false);
  shutdownApp(c);
  return rc;
}

}  // namespace
}  // namespace ferrow

int main(int argc, char** argv) {
  return ferrow::run(argc, argv);
}
