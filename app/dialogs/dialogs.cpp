/*
 * Builds the modal dialogs for the sync code, display language, preferences and clipboard history,
 * and supplies the hooks that connect the permission guide and network panel to the controller.
 * The free functions share one pattern: fill a panel with widgets, run it through modal, and read
 * the widgets only if the first button, index 0, was pressed. Preferences are edited on a copy and
 * take effect through commitSettings, while the language goes to its own file before it is loaded.
 * The toolkitDialogs methods at the end hand out callbacks that read the controller when called,
 * so they follow its current state.
 */
#include "app/dialogs/dialogs.h"

#include "guide/guide.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QUrl>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "app/actions.h"
#include "app/codefile.h"
#include "app/hotkeys.h"
#include "base/files.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "core/node.h"
#include "desktop/login.h"
#include "shell/toolkit.h"

namespace ferrow {
namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// A function rather than a constant, so tr runs at every call and the text follows a language
// change made while the app runs.
std::string historyLimits() {
  return tr("最多 20 条、24 MiB、30 分钟。暂停或退出会清空。文件只保留引用，来源失效后无法恢复。");
}

// "hh:mm:ss" in local time.
std::string clockText(wallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's tm, where localtime would return a shared static one.
  localtime_r(&tt, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// When an entry was made, on the wall clock as it stands now.
wallTime shownAt(controller& c, const historyItem& h) {
  // Entries are stamped on the clock of clipboard.now(), so the entry's age is taken on that clock
  // and subtracted from the wall time. An entry 90 seconds old at 12:00:00 shows as 11:58:30.
  return c.clipboard.wallNow() - std::chrono::duration_cast<wallTime::duration>(c.clipboard.now() - h.at);
}

}  // namespace

std::string codeDialog(const std::string& current, const std::string& firstProposal) {
  // Chosen once, before the loop: after a rejected entry the field opens again with this same
  // proposal, not with the rejected text.
  const std::string proposal =
      current.empty() && !firstProposal.empty() ? firstProposal : proposeCode(current);
  std::string message;
  std::vector<std::string> buttons;
  if (!current.empty()) {
    message =
        tr("在同组电脑上填写相同的 4 "
           "位数字。文字和图片自动同步，同组设备可请求文件清单，读取时才传文件内容。请勿复制私密内容。");
    buttons = {tr("保存"), tr("取消")};
  } else {
    message = tr("第一台电脑可用下方的同步码。其他电脑填入相同的 4 位数字，再开启同步。") + "\n\n" +
              tr("文字和图片自动同步。文件先共享名称与大小，读取内容时才传输。");
    buttons = {tr("开启同步"), tr("取消")};
  }
  for (;;) {
    auto area = panel(codeFieldHeight);
    auto* f = new QLineEdit(qs(proposal), area.get());
    place(area.get(), f, {0, 0, codeFieldWidth, codeFieldHeight});
    // Focus is set from the event loop, which modal runs. With f as the context object, the call
    // is dropped if the field is gone by then.
    QTimer::singleShot(0, f, [f] { f->setFocus(); });
    int pressed = modal(area.get(), tr("青岚  ·  4 位配对码"), message, buttons);
    if (pressed != 0) return {};
    // Spaces around the code are forgiven: " 0420 " returns "0420", while "12a4" brings the
    // warning and another round.
    std::string entered(trimSpace(f->text().toStdString()));
    if (validCode(entered)) return entered;
    modal(nullptr, tr("请输入 4 位数字"), "", {tr("知道了")});
  }
}

bool pickLanguage(controller& c) {
  auto area = panel(languageListHeight);
  auto* list = new QComboBox(area.get());
  list->addItem(qs(tr("跟随系统")));
  for (const auto& l : languages) list->addItem(qs(std::string(l.name)));
  list->setCurrentIndex(chosenEntry());
  place(area.get(), list, {0, 0, languageListWidth, languageListHeight});
  if (modal(area.get(), tr("语言"), "", {tr("完成"), tr("取消")}) != 0) return false;
  int entry = list->currentIndex();
  // Entry 0 follows the system and entry n stands for languages[n - 1], so an index equal to
  // languages.size() is still valid. Choosing the current entry again writes nothing.
  if (entry < 0 || entry > static_cast<int>(languages.size()) || entry == chosenEntry()) return false;
  std::string value = entry == 0 ? std::string("auto") : std::string(languages[entry - 1].code);
  // Written before anything is applied: on failure the running language stays as it was.
  if (!desktopWrite(c.folder / "language", value)) {
    modal(nullptr, tr("语言偏好未保存。"), "", {tr("知道了")});
    return false;
  }
  // As the next start will read it, and at once.
  loadLocale(c.folder, QLocale::system().uiLanguages().value(0).toStdString());
  languageChanged(c);
  return true;
}

void preferences(controller& c) {
  desktopSettings copy = *c.settings.get();
  std::error_code ec;
  auto login = loginFile();
  // The login item is not part of the settings; its file existing is the state. The error_code
  // overload turns a failed lookup into "off" instead of an exception.
  bool loginOn = !login.empty() && std::filesystem::exists(login, ec);

  auto area = panel(218);
  column down;
  QCheckBox* dual = checkbox(area.get(), tr("双路传输（实验，局域网或 IP，两端开启）"), copy.Dual,
                             down.next(8, checkboxHeight));
  QCheckBox* atLogin = checkbox(area.get(), tr("登录时在后台启动"), loginOn, down.next(7, checkboxHeight));
  QCheckBox* history = checkbox(area.get(), tr("启用内存历史"), copy.History, down.next(6, checkboxHeight));
  // A shortcut that did not register says why under its own check box.
  std::string shortcutTitle = tr("下次仅本机") + "  Ctrl+Alt+C → Ctrl+C";
  if (std::string problem = copyKeyProblem(c); !problem.empty()) shortcutTitle += "\n" + problem;
  QCheckBox* shortcut = checkbox(area.get(), shortcutTitle, copy.Shortcut, down.next(6, checkboxHeight));
  caption(area.get(), tr("不发送这些应用的复制内容"), down.next(7, captionHeight));
  QLineEdit* excluded = field(area.get(), copy.Excluded, down.next(8, fieldHeight));
  excluded->setPlaceholderText(QStringLiteral("org.gnome.TextEditor, firefox"));

  if (modal(area.get(), tr("设置"), historyLimits(), {tr("保存"), tr("取消")}) != 0) return;
  std::string oldExcluded = copy.Excluded;
  copy.Excluded = std::string(trimSpace(excluded->text().toStdString()));
  copy.History = history->isChecked();
  copy.Shortcut = shortcut->isChecked();
  copy.Dual = dual->isChecked();
  // The last argument is true only if the trimmed exclusion list differs from the old one. When
  // the commit fails, neither the login item nor the shortcut is touched.
  if (!commitSettings(c, copy, copy.Excluded != oldExcluded)) return;
  bool failed = false;
  // Compared with the state found on opening, so an untouched box leaves the login item alone.
  if (atLogin->isChecked() != loginOn) failed = !setLogin(atLogin->isChecked());
  if (failed)
    modal(nullptr, tr("设置未保存"), tr("登录时在后台启动"), {tr("知道了")});
  else
    c.status.say(tr("设置已保存"));
  // Runs even if the login item failed, because the Shortcut choice is already committed by then.
  updateCopyKey(c);
}

void openHistory(controller& c) {
  auto s = c.settings.get();
  if (!s->History) {
    // Said rather than left to be found in the settings; turned on here in one step.
    int pressed =
        modal(nullptr, tr("剪贴板历史"),
              tr("剪贴板历史已关闭。开启后，最近复制的内容会保留在本机内存中。") + "\n" + historyLimits(),
              {tr("开启历史"), tr("取消")});
    if (pressed != 0) return;
    desktopSettings copy = *s;
    copy.History = true;
    if (commitSettings(c, copy, false)) c.status.say(tr("剪贴板历史已开启"));
    return;
  }
  // Pruned before the sources are collected, so the list offers only those with entries still
  // kept.
  c.clipboard.history.prune(*s, c.clipboard.now());
  const auto& items = c.clipboard.history.items();
  // The two vectors run in parallel, with the empty key at index 0 for all sources. Entries from
  // a, b, a give three rows, and a keeps the label it was first seen with.
  std::vector<std::string> keys{""}, labels{tr("全部来源")};
  for (const auto& h : items) {
    if (std::find(keys.begin(), keys.end(), h.id) != keys.end()) continue;
    keys.push_back(h.id);
    labels.push_back(h.label);
  }
  if (items.empty()) {
    modal(nullptr, tr("剪贴板历史"), historyLimits(), {tr("知道了")});
    return;
  }
  auto area = panel(36);
  QComboBox* source = popup(area.get(), labels, 0, 4);
  int pressed =
      modal(area.get(), tr("剪贴板历史"), historyLimits(), {tr("显示历史"), tr("取消"), tr("清空历史")});
  if (pressed == 2) {
    c.clipboard.history.clear();
    return;
  }
  int chosen = source->currentIndex();
  if (pressed != 0 || chosen < 0 || chosen >= static_cast<int>(keys.size())) return;

  // A copy: the log may change while the next dialog runs.
  std::vector<historyItem> entries;
  std::vector<std::string> lines;
  for (const auto& h : c.clipboard.history.items()) {
    // Entries and lines are filled in step, so the index returned by choose picks the matching
    // entry.
    if (chosen != 0 && h.id != keys[chosen]) continue;
    entries.push_back(h);
    lines.push_back(clockText(shownAt(c, h)) + "  ·  " + h.label + "  ·  " + historyTitle(h.e.x));
  }
  int pick = choose(tr("剪贴板历史"), labels[chosen], tr("恢复到本机"), lines);
  if (pick < 0) return;
  restore(c.clipboard, entries[pick]);
}

permissionGuide& toolkitDialogs::guide() {
  // Built once and kept. The hooks capture this, which is sound because this object owns the
  // guide.
  if (guide_) return *guide_;
  guideHooks h;
  h.config = c_.folder;
  h.version = c_.updates.client.Current;
  h.read = [this] {
    guideState s;
    s.backgroundClipboard = c_.desk.backgroundClipboard();
    s.route = c_.clipboardRoute;
    s.backgroundNeeds = c_.backgroundNeeds;
    s.firewall = activeFirewall();
    s.stopped = c_.paused.load();
    // One live session over "lan" is enough to set the flag.
    for (const auto& p : c_.sessions.live()) s.connectedLAN |= p->remote.AdapterKey == "lan";
    s.inbox = c_.parcelUI->host.inbox(*c_.settings.get());
    s.inboxWritable = writableFolder(s.inbox);
    if (c_.keys.pasteTaken)
      s.shortcuts = shortcutState::taken;
    else if (!copyKeyProblem(c_).empty())
      s.shortcuts = shortcutState::unsupported;
    return s;
  };
  h.testing = [this](bool running) {
    if (running) {
      hot(c_, false);
    } else {
      // The test text stays on this computer.
      c_.clipboard.board.lastChange = c_.desk.changeCount();
    }
  };
  h.chooseFolder = [this] { parcelPrefs(); };
  h.checkNetwork = [this] { networkCheck(); };
  h.over = home_;
  h.say = [this](const std::string& text) { c_.status.say(text); };
  h.pressed = [this](QAbstractButton* b, int) {
    // A press that arrives during another action is dropped, not queued.
    if (c_.busy) return;
    busyScope scope(c_);
    ferrow::handlePermissionAction(*guide_, b);
    refreshView(c_, c_.sessions.live().size());
  };
  guide_ = std::make_unique<permissionGuide>(std::move(h));
  return *guide_;
}

void toolkitDialogs::networkPanel() {
  networkPanelHooks hooks;
  hooks.manageDevices = [this] { manageDevices(); };
  hooks.remoteAccess = [this] {
    if (c_.remote) remotePanel(*c_.remote);
  };
  hooks.openURL = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  hooks.sessionAddresses = [this] {
    std::vector<std::string> out;
    // One address for each live session: PathIP where it is set, otherwise DirectIP.
    for (const auto& p : c_.sessions.live())
      out.push_back(!p->remote.PathIP.empty() ? p->remote.PathIP : p->remote.DirectIP);
    return out;
  };
  // The qualification is needed because the member of the same name hides the free function.
  // pairingUI() refreshes the direct networking pointers on each call, since they may be set after
  // this object is made.
  ferrow::networkPanel(pairingUI(), hooks);
}

}  // namespace ferrow
