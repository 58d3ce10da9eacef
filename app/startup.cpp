/*
 * Takes a start from its options to a running instance, or to an exit status once a failure has
 * been shown. openStart finds the folder, takes the running lock, then reads the settings and,
 * through syncCode, the code, so that of several copies just the holder of the lock asks for a
 * code or writes it. The result carries the held lock along in startFiles. With it the caller runs
 * openInstance, makes the views, which read the records set there, and then runs startInstance.
 */
#include "app/startup.h"

#include <thread>

#include <fmt/printf.h>

#include "app/codefile.h"
#include "app/tick.h"
#include "core/fileissue.h"
#include "core/locale.h"
#include "core/tools.h"
#include "desktop/sendentry.h"
#include "direct/identity/trust.h"
#include "files/staging/staging.h"
#include "guide/guide.h"
#include "update/flow.h"

namespace ferrow {
namespace {

// Gives back 1 so that openStart can return the call itself as its exit status.
int fatal(desktop& desk, const std::string& message) {
  desk.alert(tr("青岚无法启动"), message, {tr("知道了")});
  return 1;
}

// The system's cause, else the one a check of ours wrapped (another user's folder), else damaged
// content.
std::string causeOf(const error& e) {
  // Walks from the outer error inwards. A system code at any depth hands the whole error to
  // fileCause; without one, inner ends at the innermost error, whose text is the cause. An error
  // that wraps nothing and has no code goes to fileCause too.
  const error* inner = &e;
  for (const error* p = &e; p; p = p->wrapped.get()) {
    if (p->code) return fileCause(e);
    inner = p;
  }
  return inner != &e ? inner->text : fileCause(e);
}

// The sync code of the folder, asked for where the file does not hold one; none to quit with the
// status given.
std::variant<std::string, int> syncCode(desktop& desk, const startOptions& o,
                                        const std::filesystem::path& folder, bool background) {
  const std::string path = (folder / codeFile).string();
  auto found = inspectCode(folder);
  if (found.state == codeState::valid) return found.code;
  std::string cause = found.state == codeState::unreadable ? causeOf(found.cause) : tr("内容不是 4 位数字");
  // A background start opens no dialog. Digits with white space around them count as unusable here
  // too: "1234\n" ends with status 1 and a notification.
  if (background) {
    if (found.state == codeState::missing) return 0;  // the login item started before the first start
    desk.notify(tr("青岚无法启动"),
                fmt::sprintf(tr("配对码文件 %s 无法使用：%s。请打开青岚，输入配对码。"), path, cause));
    return 1;
  }
  // A missing file, or one with just white space around the digits, goes straight to the code
  // dialog.
  if (found.state == codeState::damaged || found.state == codeState::unreadable) {
    int pressed = desk.alert(
        tr("配对码文件无法使用"),
        fmt::sprintf(tr("%s：%s。输入配对码后将替换这个文件；输入原来的配对码，已配对的电脑才会保留。"), path,
                     cause),
        {tr("输入配对码"), tr("退出")});
    // Answers other than the first button quit and leave the file as it is.
    if (pressed != 0) return 0;
  }
  // Pairings made under the old code hold only under that code: it is the proposal when the trust
  // store tells it, and a different code is used only once the user knows what it costs.
  auto pairings = pairingsOnFile(folder);
  // In order of preference: the code the pairings were made under, the digits found between white
  // space, a fresh proposal.
  std::string proposal = pairings && pairings->code         ? *pairings->code
                         : found.state == codeState::spaced ? found.code
                                                            : proposeCode("");
  for (;;) {
    std::string entered = o.askCode(proposal);
    if (entered.empty()) return 0;
    // Asking again then shows what was just entered, not the first proposal.
    proposal = entered;
    // The alert comes up only when pairings exist and belong to another code. With pairings under
    // 4321, entering 1111 asks; the first button goes on to save 1111, another one returns to the
    // dialog with 1111 in it.
    if (pairings && groupLine(entered) != pairings->group &&
        desk.alert(
            tr("已配对的电脑需要重新配对"),
            fmt::sprintf(tr("已有 %d 台电脑是用另一个配对码配对的。改用这个配对码后，需要与它们重新配对。"),
                         static_cast<int>(pairings->count)),
            {tr("使用这个配对码"), tr("重新输入")}) != 0)
      continue;
    // Written only after the confirmation, and returned only once written, so the instance does
    // not run with a code that is not on disk.
    if (auto w = writeCode(folder, entered); !w) {
      desk.alert(tr("配对码未保存，青岚无法启动。"), pathCause(path, w.err()), {tr("知道了")});
      return 1;
    }
    return entered;
  }
}

}  // namespace

std::optional<std::string> commandLineAnswer(const std::string& first) {
  std::string version = tr("青岚 %s", updateClient().Current) + "\n";
  if (first == "--version") return version;
  if (first != "--help") return std::nullopt;
  const std::pair<std::string, std::string> options[] = {
      {"--background", tr("启动时不显示窗口（用于登录时启动）")},
      {"--send " + tr("文件…"), tr("用文件直传把文件发给已连接的电脑")},
      {"--check-network [--json]", tr("检查网络，说明电脑之间为何互相看不到")},
      {"--help", tr("显示这段说明")},
      {"--version", tr("显示版本")},
  };
  // version already ends its line. The column of 26 leaves room for the longest fixed option,
  // "--check-network [--json]", with 24 characters.
  std::string out = fmt::sprintf("%s%s\n", version, tr("用法：%s [选项]", "Ferrow"));
  for (const auto& [option, what] : options) out += fmt::sprintf("  %-26s %s\n", option, what);
  return out;
}

std::string pathCause(const std::string& path, const error& e) {
  return fmt::sprintf(tr("%s：%s。"), path, causeOf(e));
}

std::variant<startFiles, int> openStart(desktop& desk, const startOptions& o) {
  auto folder = o.folder();
  if (!folder) {
    // Without a folder there is no stored language to load, so the system's decides.
    setLanguage(matchLocale(o.systemTag));
    return fatal(desk,
                 fmt::sprintf(tr("设置文件夹 %s 无法使用：%s。"), folder.err().text, causeOf(folder.err())));
  }
  auto lock = runningLock::open(*folder);
  loadLocale(*folder, o.systemTag);
  // Reported after loadLocale, so that the message is in the user's language.
  if (!lock) return fatal(desk, fmt::sprintf(tr("无法打开 %s：%s。"), lock.err().text, causeOf(lock.err())));
  if (auto tools = loadNetworkTools(); !tools)
    return fatal(desk, tr("程序内置的网络工具表已损坏，请重新安装青岚。") + "\n" + tools.err().text);

  bool background = o.first == "--background";
  bool upgraded = o.first == "--upgraded";
  // The wait is at most 150 tries 100 ms apart, about 15 s. After a success the check below tries
  // the same lock again, so tryLock must also succeed for the one who holds it.
  if (upgraded)
    for (int i = 0; i < o.lockTries && !lock->tryLock(); ++i) std::this_thread::sleep_for(o.lockPause);
  if (!lock->tryLock()) {
    if (background) return 0;
    // No status from whileRunning means the running copy could not serve this start, and the alert
    // follows.
    if (o.whileRunning)
      if (auto rc = o.whileRunning(*folder)) return *rc;
    desk.alert(tr("青岚已在运行"),
               tr("请先退出旧版青岚。如果找不到托盘图标，请在系统监视器中搜索 Ferrow / "
                  "Quelmo，结束旧进程，然后重新打开新版。"),
               {tr("知道了")});
    return 0;
  }

  auto settings = readDesktop(*folder);
  if (!settings) {
    desk.alert(tr("设置无法读取，同步已停用"),
               fmt::sprintf(tr("无法读取 %s：%s。青岚将退出。"), (*folder / desktopFile).string(),
                            causeOf(settings.err())),
               {tr("知道了")});
    return 1;
  }
  if (o.settingsRead) o.settingsRead(upgraded);
  auto code = syncCode(desk, o, *folder, background);
  if (auto* rc = std::get_if<int>(&code)) return *rc;
  return startFiles{*folder, std::move(*lock), std::move(*settings), std::get<std::string>(code), background};
}

void openInstance(controller& c, const startFiles& files, const routeFacts& route) {
  c.background = files.background;
  c.settings.publish(std::make_shared<const desktopSettings>(files.settings));
  c.paused = files.settings.Paused;
  recoverStaging(c.partials, files.folder);
  // A background start shows no window, so it does not ask whether this is the first start.
  c.firstStartGuide = !files.background && firstStart(files.folder);
  c.clipboardRoute = route.clipboardRoute;
  c.backgroundNeeds = route.backgroundNeeds;
  c.displayNotes = route.displayNotes;
  // What the clipboard holds now counts as seen, so it is not taken for a new copy.
  c.clipboard.board.lastChange = c.desk.changeCount();
}

void startInstance(controller& c, const startFiles& files, const instanceViews& views) {
  c.view = views.view;
  c.window = views.window;
  c.dialogs = views.dialogs;
  c.quit = views.quit;
  started(c);
  // Without a socket the instance runs on; it just receives no files or window requests from other
  // starts.
  if (auto in = sendListener::open(files.folder)) c.sendIn = std::move(*in);
  if (!installSendEntry()) c.status.say(tr("文件管理器的「用青岚发送」未能安装"));
  if (!views.toSend.empty()) {
    c.sendPending = views.toSend;
    c.sendAtStart = true;
    // The files and their deadline are in place before the transports below start.
    c.sendUntil = c.clipboard.now() + sendWait;
  }
  startDirect(c);
  startTailscale(c);
}

}  // namespace ferrow
