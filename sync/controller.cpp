/*
 * Ties clipboard sessions, direct networking, saved settings, hot keys and dialogs together around
 * one controller. tick does the recurring work, from waiting questions through capture and
 * repeated file offers to received events, and action carries out menu commands. Both hold busy
 * while they run, so the event loop of a dialog they open cannot enter them again. Settings are
 * changed on a copy, saved, and published only after the save succeeded, so readers see one
 * consistent snapshot. Networking is built and torn down in a fixed order, because its parts refer
 * to each other.
 */
#include "sync/controller.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/printf.h>

#include "base/crypto.h"
#include "base/files.h"
#include "sync/capture.h"
#include "sync/locale.h"

namespace ferrow {
namespace {

constexpr std::string_view pasteKey = "Ctrl+V";
constexpr std::string_view copyKey = "Ctrl+Alt+C";

// Clears busy on every way out of the scope, early returns included. It does not nest: an inner
// scope would clear the flag while the outer one still runs, so callers test busy before they
// create one.
struct busyScope {
  explicit busyScope(controller& c) : c_(c) { c_.busy = true; }
  ~busyScope() { c_.busy = false; }
  controller& c_;
};

void setPauseTitle(controller& c, bool paused) {
  if (c.view) c.view->setItemTitle(tagPause, paused ? tr("继续同步") : tr("暂停同步"));
}

void refreshView(controller& c, std::size_t sessions) {
  if (!c.view) return;
  c.view->setTitle(c.paused.load() ? tr("青岚 · 暂停")
                                   : fmt::sprintf(tr("青岚 · %d"), static_cast<int>(sessions)));
  c.view->setItemTitle(tagStatus, c.status.statusLine());
}

// Pausing acts first and saves afterwards, while resuming saves first. If the settings cannot be
// written, the app therefore stays on the side that sends nothing.
void pauseOrResume(controller& c) {
  desktopSettings copy = *c.settings.get();
  bool pausing = !c.paused.load();
  copy.Paused = pausing;
  if (pausing) {
    c.paused = true;
    hot(c, false);
    c.sessions.stopPeers();
  }
  // A failed save does not stop a pause, but does stop a resume.
  if (!commitSettings(c, copy, false) && !pausing) return;
  c.paused = pausing;
  // Has to follow the change of paused, which updateCopyKey reads to decide whether the key is
  // registered.
  updateCopyKey(c);
  if (pausing) {
    // A pause also drops what was held for later: history, the file offer to repeat and the item
    // waiting to be pasted.
    c.history.clear();
    c.reoffer.reset();
    setPrivate(c, false);
    if (c.direct) c.direct->stop();
    c.board.pending.reset();
    setPauseTitle(c, true);
    c.status.fileNote(tr("已清除待粘贴项目"));
    c.status.say(tr("已暂停"));
  } else {
    if (c.direct) refreshMembers(*c.direct, false, c.directOptions.members);
    // What was copied while paused is never sent.
    c.board.lastChange = c.desk.changeCount();
    setPauseTitle(c, false);
    c.status.say(tr("正在连接"));
  }
}

void changeCode(controller& c) {
  hot(c, false);
  if (!c.dialogs) return;
  // An empty result or the unchanged code ends the command without writing. A new code goes to the
  // file but not into c.code, which the running connections were set up with, so the app quits to
  // start afresh with it.
  std::string next = c.dialogs->codeDialog(c.code);
  if (next.empty() || next == c.code) return;
  if (auto w = writeCode(c.folder, next); !w) {
    c.desk.alert(tr("配对码未保存。"), "", {tr("知道了")});
    return;
  }
  c.desk.alert(tr("已保存配对码"), tr("请重新打开青岚以使用新码。"), {tr("知道了")});
  if (c.quit) c.quit();
}

void quitApp(controller& c) {
  hot(c, false);
  c.sessions.stopPeers();
  if (c.quit) c.quit();
}

// The tick's share of the questions: the oldest waiting one, if any, answered on this thread.
void answerQuestion(controller& c) {
  auto q = c.questions.next();
  if (!q) return;
  // Without dialogs nobody can be asked, and the answer is no. The asker gets a reply in either
  // case and is not left waiting.
  bool yes = c.dialogs && c.dialogs->answer(*q);
  q->reply->tryPut(yes);
}

// What direct networking sees of the registry.
sessionView registryView(hub& h) {
  // The functions keep a reference to the hub, so the hub must outlive whatever holds the view.
  sessionView v;
  v.hasSession = [&h](const std::string& id) {
    std::lock_guard lock(h.reg.mu);
    return h.reg.sessions.contains(id);
  };
  v.liveNodes = [&h] {
    std::vector<node> nodes;
    for (const auto& p : h.live()) nodes.push_back(p->remote);
    return nodes;
  };
  // Takes no lock itself, unlike hasSession: the caller must already hold the registry's mutex,
  // for example inside underRegistry.
  v.keysLocked = [&h] {
    std::vector<std::string> keys;
    for (const auto& [id, p] : h.reg.sessions) keys.push_back(id);
    return keys;
  };
  return v;
}

// How the handshake makes sessions: through the registry's common entry.
sessionMaker sessionsOf(hub& h) {
  sessionMaker m;
  // The check runs with the registry's mutex held, so sessions cannot be added or removed under
  // that mutex between its look and its answer. It must not call hasSession, which locks the same
  // mutex.
  m.underRegistry = [&h](const std::function<bool()>& check) {
    std::lock_guard lock(h.reg.mu);
    return check();
  };
  m.start = [&h](connPtr conn, const node& own, node remote, rememberFn remember,
                 const std::function<bool()>& admit) {
    sessionSetup setup;
    if (remember) {
      // Saves the session as it stands once established (route selection may have moved its
      // path), found under its ID, where it stays registered from launch until its clean-up.
      setup.remember = [&h, remember = std::move(remember), launched = remote] {
        // The copy from launch is the fallback if the session has already left the registry by the
        // time it is to be saved.
        node current = launched;
        {
          std::lock_guard lock(h.reg.mu);
          if (auto it = h.reg.sessions.find(launched.ID); it != h.reg.sessions.end())
            current = it->second->remote;
        }
        // Called after the lock is released, so that saving does not hold up the registry.
        remember(current);
      };
    }
    return h.launch(std::move(conn), own, std::move(remote), std::move(setup), admit) != nullptr;
  };
  return m;
}

}  // namespace

controller::controller(desktop& d, std::filesystem::path f, sessionTimes times, questionTimes asks)
    : desk(d), folder(std::move(f)), questions(asks), sessions(settings, status, paused, times) {}

controller::~controller() {
  // Members would otherwise be destroyed in reverse order of declaration; this runs the ordered
  // shutdown before that begins.
  shutdownApp(*this);
}

eventWatch::eventWatch(boundedQueue<event>& events, std::function<void()> wake) : events_(events) {
  events_.attach(&n_);
  // Taken here, not on the task: a clip that arrives before the task runs is still a change.
  uint64_t start = n_.generation();
  task_ = std::jthread([this, wake = std::move(wake), start] {
    uint64_t seen = start;
    while (!stop_.load()) {
      // The deadline only bounds how long a missed stop could go unseen.
      n_.waitChange(seen, clock::now() + std::chrono::seconds(1));
      // Changes that arrive during one pass are covered by a single wake, since seen jumps to the
      // latest generation.
      uint64_t now = n_.generation();
      // The generation also changes when the destructor notifies, and the queue may have been
      // emptied meanwhile, so both are checked before waking. wake is called on this task's
      // thread.
      if (now != seen && !stop_.load() && events_.ready()) wake();
      seen = now;
    }
  });
}

eventWatch::~eventWatch() {
  // Set before the notification, or the task could wake, find no stop and wait again. Detaching
  // comes after the join and keeps the queue from holding a pointer to a destroyed notifier.
  stop_ = true;
  n_.notify();
  task_.join();
  events_.detach(&n_);
}

void started(controller& c) {
  c.status.say(tr("等待同组设备"));
  if (!c.desk.backgroundClipboard()) c.status.say(tr("后台同步需要 X11 会话或支持 data-control 的合成器"));
  c.sessions.setAsk([&c](const node& n) { return c.questions.ask(n); });
  // Must come before updateCopyKey, which registers nothing until the keys are marked as installed
  // and would report the shortcut as unavailable.
  setupKey(c);
  updateCopyKey(c);
  if (c.paused.load()) {
    setPauseTitle(c, true);
    c.status.say(tr("已暂停"));
  }
  refreshView(c, 0);
}

void startDirect(controller& c) {
  const directSetup& o = c.directOptions;
  // On failure c.direct stays empty and the app goes on without direct networking; the other
  // functions test the pointer before using it.
  auto made = newDirect(c.folder, c.code, c.settings, c.status, c.paused);
  if (!made) {
    c.status.say(tr("无法载入本机配对身份，请检查配置目录"));
    return;
  }
  // Held locally until the handshake exists as well, so a failure further down discards it and
  // leaves the controller without a half-built network.
  std::unique_ptr<directNet> d = std::move(*made);
  d->tcpPort = o.tcpPort;
  d->udpPort = o.udpPort;
  d->passEvery = o.passEvery;
  d->interfaces = o.interfaces;
  d->setSessions(registryView(c.sessions));
  pairingOptions p;
  p.sessions = sessionsOf(c.sessions);
  p.ask = [&c](const node& n) { return c.questions.ask(n); };
  p.dial = o.dial;
  p.hostName = o.hostName;
  // Installed before the loop starts, so that no accepted connection finds no handshake.
  auto pairs = pairing::create(*d, std::move(p));
  if (!pairs) {
    c.status.say(tr("无法载入本机配对身份，请检查配置目录"));
    return;
  }
  // Moving the pointer does not move the object, so the reference given to pairing::create stays
  // valid.
  c.direct = std::move(d);
  c.pairs = std::move(*pairs);
  c.direct->start();
  refreshMembers(*c.direct, false, o.members);
}

void shutdownApp(controller& c) {
  // Closed before the joins: a handshake may be waiting for an answer, and this thread gives none
  // while it joins.
  c.questions.close();
  // Joins every task of direct networking, the handshakes among them.
  c.pairs.reset();
  c.sessions.shutdown();
  // Goes last of the three, since the handshakes were created on top of it.
  c.direct.reset();
}

void tick(controller& c) {
  if (c.busy) return;  // a dialog of an earlier tick or action is running
  busyScope scope(c);
  answerQuestion(c);
  // One list of sessions serves the whole tick. Steps that need the present state, such as
  // retryDesktop, check it again under the registry's lock.
  auto sessions = c.sessions.live();
  desktopTick(c, sessions);
  // A false result ends the tick early; received events stay queued for a later one.
  if (!captureStep(c, sessions)) {
    refreshView(c, sessions.size());
    return;
  }
  retryDesktop(c, sessions);
  while (auto e = c.sessions.events.tryTake()) {
    // While paused, events are still taken out but dropped, so they do not turn up after a resume.
    if (c.paused.load()) continue;
    receiveUI(c, *e);
  }
  pendingUpkeep(c);
  // The key is global, so it is held only while there is something to paste and a file manager is
  // in front; elsewhere Ctrl+V keeps its usual meaning. pendingUpkeep runs first because this
  // reads pending.
  hot(c, c.board.pending.has_value() && isFileManager(c.desk.frontApplication()));
  refreshView(c, sessions.size());
}

void action(controller& c, int tag) {
  if (c.busy) return;  // a press while a dialog runs belongs to that dialog
  busyScope scope(c);
  switch (tag) {
    case tagPause:
      pauseOrResume(c);
      break;
    case tagCode:
      changeCode(c);
      break;
    case tagQuit:
      quitApp(c);
      break;
    case tagWindow:
      if (c.dialogs) c.dialogs->showWindow();
      break;
    case tagAddDevice:
      if (c.dialogs) c.dialogs->addDevice();
      break;
    case tagLanguage:
      if (c.dialogs) c.dialogs->pickLanguage();
      break;
    case tagLocalOnly:
      // Here the command switches the private state on or off, whereas the copy key in
      // updateCopyKey can just switch it on.
      if (c.paused.load())
        c.status.say(tr("已暂停"));
      else
        setPrivate(c, !c.board.privateArmed);
      break;
    case tagHistory:
      if (c.dialogs) c.dialogs->openHistory();
      break;
    case tagPreferences:
      if (c.dialogs) c.dialogs->preferences();
      break;
    default:
      break;
  }
  refreshView(c, c.sessions.live().size());
}

// Global hot keys need no handler of their own here: the desktop layer delivers each press to the
// callback given at registration.
void setupKey(controller& c) {
  c.keys.installed = true;
}

// Runs on every tick, so repeating the same state must cost nothing: a registered key is not
// registered again, and a refused one is not retried until hot has been called with false.
void hot(controller& c, bool on) {
  auto& k = c.keys;
  if (!k.installed) return;
  if (!on) {
    k.pasteTaken = false;
    if (k.pasteRegistered) c.desk.unregisterHotKey(pasteKey);
    k.pasteRegistered = false;
    return;
  }
  if (k.pasteRegistered || k.pasteTaken || !c.pasteOffer) return;
  auto pressed = [&c] {
    // Checked at the moment of the press, which can come while a dialog is running.
    if (c.busy || !c.pasteOffer) return;
    busyScope scope(c);
    c.pasteOffer();
  };
  hotKeyStatus st = c.desk.registerHotKey(pasteKey, pressed);
  if (st == hotKeyStatus::ok) {
    k.pasteRegistered = true;
    return;
  }
  // Once per period in which an offer is pending and a file manager is in front.
  k.pasteTaken = true;
  c.status.fileNote(st == hotKeyStatus::taken ? tr("Ctrl+V 被占用，可直接点「粘贴到文件夹…」")
                                              : tr("快捷键不可用，请从菜单选择接收文件夹"));
}

void updateCopyKey(controller& c) {
  auto& k = c.keys;
  // Starts from an unregistered key each time, so the function can be called after any change of
  // pause or settings and leaves the key registered at most once.
  if (k.copyRegistered) c.desk.unregisterHotKey(copyKey);
  k.copyRegistered = false;
  if (c.paused.load() || !c.settings.get()->Shortcut) return;
  auto pressed = [&c] {
    if (!c.busy && !c.paused.load()) setPrivate(c, true);
  };
  if (k.installed && c.desk.registerHotKey(copyKey, pressed) == hotKeyStatus::ok) {
    k.copyRegistered = true;
    return;
  }
  c.status.say(tr("快捷键已占用，请使用窗口按钮"));
}

bool sendDesktop(controller& c, const clip& x, const std::shared_ptr<peer>& target) {
  // The result is the version given to this clip; 0 means that nothing was sent, and the earlier
  // file offer then stays in place.
  int64_t v = c.sessions.broadcastTo(x, target);
  if (v == 0) return false;
  c.reoffer.reset();
  if (x.kind == clipFiles) {
    reofferRecord r{x, v, c.now(), {}};
    r.files.id = taggedId(v);
    auto s = c.settings.get();
    for (const auto& p : c.sessions.live()) {
      // Records only peers that the target and the sending rules admit, so a device that was left
      // out is not offered the files when it reconnects.
      if ((target && p != target) || !allow(*s, direction::send, p->remote)) continue;
      // Held weakly, so the record does not keep a closed session alive.
      r.sentTo[p->remote.ID] = p;
    }
    c.reoffer = std::move(r);
  }
  return true;
}

void retryDesktop(controller& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  if (!c.reoffer) return;
  auto& r = *c.reoffer;
  // The offer lapses on a pause, when a newer version has been sent or when its time is up;
  // repeating it then would bring back outdated files.
  if (c.paused.load() || c.sessions.version.load() != r.version || c.now() - r.at > reofferWindow) {
    c.reoffer.reset();
    return;
  }
  auto s = c.settings.get();
  for (const auto& p : sessions) {
    auto it = r.sentTo.find(p->remote.ID);
    // Skips devices that did not get the offer, those still on the same session and those the
    // rules now exclude. If a device got it on session A and is back on session B, the stored
    // pointer yields A or null, neither equals B, and the offer is repeated.
    if (it == r.sentTo.end() || it->second.lock() == p || !allow(*s, direction::send, p->remote)) continue;
    {
      std::lock_guard lock(c.sessions.reg.mu);
      auto reg = c.sessions.reg.sessions.find(p->remote.ID);
      // The list of sessions was taken earlier, so under the lock this checks that the peer is
      // still the registered one, is ready, and that no newer clip has gone out.
      if (reg == c.sessions.reg.sessions.end() || reg->second != p || !p->ready.load() ||
          c.sessions.version.load() != r.version)
        continue;
      {
        std::lock_guard plock(p->mu);
        // Set before the notice is queued, so a peer that asks for the files right away finds
        // them.
        p->available = r.files;
      }
      // A full queue closes the session; the next reconnect gets another chance.
      if (!p->queue(clipFiles, r.files.id, std::make_shared<const clip>(r.files))) continue;
    }
    // Noted only after the notice was queued, which keeps the next tick from sending it twice.
    it->second = p;
    c.status.fileNote(label(p->remote) + tr(" 已重连，文件通知已补发，请再次粘贴"));
  }
}

void desktopTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  auto now = c.now();
  if (now < c.nextRefresh) return;
  auto current = c.settings.get();
  c.history.prune(*current, c.wallNow());
  c.nextRefresh = now + ruleRefresh;
  desktopSettings copy = *current;
  bool changed = false;
  // The |= does not short-circuit, so note runs for each session even after one has reported a
  // change.
  for (const auto& p : sessions) changed |= note(copy, p->remote);
  if (!changed) return;
  if (!save(copy, c.folder)) {
    // The published settings stay as they were, so the next attempt finds the same differences
    // again; the shorter or longer wait set here replaces the one above.
    c.status.say(tr("设置未保存"));
    c.nextRefresh = now + ruleRefreshAfterFailure;
    return;
  }
  c.settings.publish(std::make_shared<const desktopSettings>(std::move(copy)));
}

bool commitSettings(controller& c, const desktopSettings& s, bool clearClipboard) {
  // Comes first, so a failed save leaves the published settings, sessions and clipboard state as
  // they were.
  if (!save(s, c.folder)) {
    c.desk.alert(tr("设置未保存"), "", {tr("知道了")});
    return false;
  }
  auto old = c.settings.get();
  auto next = std::make_shared<const desktopSettings>(s);
  c.settings.publish(next);
  // The transports reconnect closed sessions under the new rules.
  for (const auto& p : c.sessions.live()) {
    const node& n = p->remote;
    // Closes just the sessions the new rules affect. If sending to a device was allowed before and
    // no longer is, its session closes; one whose two directions are unchanged and that is not
    // blocked stays open.
    if (blocked(*next, n) || allow(*old, direction::send, n) != allow(*next, direction::send, n) ||
        allow(*old, direction::receive, n) != allow(*next, direction::receive, n))
      p->Close();
  }
  if (clearClipboard) {
    c.board.pending.reset();
    // Releases the paste key at once instead of leaving it until the next tick notices that
    // nothing is pending.
    hot(c, false);
    sendDesktop(c, clip{}, nullptr);
  }
  if (clearClipboard || !next->History) c.history.clear();
  return true;
}

// Exactly four ASCII digits: "0042" passes, "42" and "004a" do not.
bool validCode(std::string_view code) {
  return code.size() == 4 &&
         std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string readCode(const std::filesystem::path& folder) {
  auto r = readFile(folder / codeFile, 64);
  // A missing file and a malformed one both give an empty string. A trailing newline counts as
  // malformed, because it makes five characters.
  return r && validCode(*r) ? *r : std::string();
}

result<void> writeCode(const std::filesystem::path& folder, std::string_view code) {
  return desktopWrite(folder / codeFile, code);
}

std::string proposeCode(std::string_view current) {
  if (!current.empty()) return std::string(current);
  uint32_t r = 0;
  secureRandom(&r, sizeof r);
  // Zero padding keeps the length at four: 1230042 % 10000 is 42, which becomes "0042" and passes
  // validCode.
  return fmt::sprintf("%04d", static_cast<int>(r % 10000));
}

result<std::filesystem::path> configFolder() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is ignored and HOME is used instead, so the folder does not depend
  // on the working directory.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return error{"HOME", {ENOENT, std::generic_category()}, {}};
    base = std::filesystem::path(home) / ".config";
  }
  auto folder = base / "Quelmo";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error{folder.string(), ec, {}};
  // Applied on each call, because an existing folder keeps its old mode and a new one depends on
  // the umask. The pairing code is stored here, so only the owner gets access.
  if (::chmod(folder.c_str(), 0700) != 0) return error::sys(folder.string(), errno);
  return folder;
}

result<runningLock> runningLock::open(const std::filesystem::path& folder) {
  auto path = folder / "running";
  // Opens the file without locking it; tryLock does that. O_CLOEXEC matters because a flock lock
  // belongs to the open file, and a started program that inherited the descriptor would keep it
  // held.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error::sys(path.string(), errno);
  return runningLock(fd);
}

runningLock::~runningLock() {
  // Closing releases the lock. The file stays behind, which means nothing by itself: only the lock
  // shows that an instance is running.
  if (fd_ >= 0) ::close(fd_);
}

bool runningLock::tryLock() {
  // Returns at once instead of waiting. The system drops the lock when its process ends, even
  // after a crash, so no stale state blocks the next start.
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace ferrow
