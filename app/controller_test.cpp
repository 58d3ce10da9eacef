// The controller's start-up pieces, actions and tick bookkeeping over the scripted desktop.
#include "app/controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/printf.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "app/app_testkit.h"
#include "app/startup.h"
#include "base/files.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "direct/identity/trust.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using testkit::rawPeer;

struct recordingView : statusView {
  std::string title;
  std::map<command, std::string> items;
  void setTitle(const std::string& t) override { title = t; }
  void setItemTitle(command item, const std::string& t) override { items[item] = t; }
};

// Joins the scripted app with a recording tray and scripted dialogs, connected by pointer as
// start-up would do it. Tests advance the clock through t and run the ticks themselves.
struct controllerFixture : testing::Test, testkit::scriptedApp {
  recordingView view;
  testkit::scriptedDialogs dialogs;

  controllerFixture() {
    c.view = &view;
    c.dialogs = &dialogs;
  }

  // The next frame that is not a verified answer or withdrawal: its kind and offered count.
  static std::pair<frameKind, int32_t> nextOffer(rawPeer& r) {
    // Reads on until a frame of interest comes, and so blocks when none is sent: callers make sure
    // that one will follow.
    for (;;) {
      std::string f = r.frame();
      frameKind kind = testkit::kindOf(f);
      if (kind == kindVerified || kind == kindWithdrawal) continue;
      int32_t count = 0;
      // The count sits at offset 9, where an int32_t need not be aligned, hence the copy. Kinds
      // other than a file offer report 0.
      if (kind == kindFileOffer) std::memcpy(&count, f.data() + 9, 4);
      return {kind, count};
    }
  }
};

TEST(syncCode, onlyFourDigitsAndNothingElse) {
  tempFolder tmp;
  const auto& folder = tmp.path();
  struct codeCase {
    std::string content;
    std::string read;
  };
  for (const auto& k :
       std::vector<codeCase>{{"0420", "0420"}, {"0420\n", ""}, {"12a4", ""}, {"", ""}, {"12345", ""}}) {
    // Each round truncates the file, and the temporary stream closes it at the end of the
    // statement, before readCode opens it. "0420\n" reads as empty although inspectCode would find
    // its digits.
    std::ofstream(folder / codeFile, std::ios::binary) << k.content;
    EXPECT_EQ(readCode(folder), k.read) << k.content;
  }
  ASSERT_TRUE(writeCode(folder, "7788"));
  EXPECT_EQ(readCode(folder), "7788");
  struct stat st {};
  ASSERT_EQ(::stat((folder / codeFile).c_str(), &st), 0);
  // The file was first made by a plain stream, so the private mode has to come from writeCode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Missing padding would show only for numbers below 1000, about one draw in ten. Fifty draws let
  // it slip through in roughly 0.5 percent of runs.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(validCode(proposeCode("")));
  EXPECT_EQ(proposeCode("1234"), "1234");
}

TEST(runningLockTest, secondHolderIsRefusedUntilTheFirstGoes) {
  tempFolder tmp;
  const auto& folder = tmp.path();
  auto first = runningLock::open(folder);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->tryLock());
  {
    auto second = runningLock::open(folder);
    ASSERT_TRUE(second);
    // Both holders live in one process, so the lock has to belong to the opened file and not to
    // the process; otherwise the second attempt would succeed.
    EXPECT_FALSE(second->tryLock());
  }
  struct stat st {};
  ASSERT_EQ(::stat((folder / "running").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  { auto gone = std::move(*first); }
  // The first lock was moved into a scope that has ended, which released it. The moved-from object
  // is still alive here and must not hold on to anything.
  auto third = runningLock::open(folder);
  EXPECT_TRUE(third->tryLock());
}

TEST(configFolderTest, createdPrivateUnderXdgConfigHome) {
  tempFolder tmp;
  const auto& base = tmp.path();
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  auto f = configFolder();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, base / "Quelmo");
  struct stat st {};
  ASSERT_EQ(::stat(f->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The variable belongs to the whole process, so later tests need it back. One that was not set
  // is removed again, since an empty value is not the same as none.
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(controllerFixture, receivedClipIsAppliedByTheTickItTriggers) {
  // Wired as start-up wires it; the periodic timer is never fired here, so only a tick that the
  // received clip triggers can put it on the pasteboard.
  desk.startTick(tickPeriod, [this] { tick(c); });
  std::mutex mu;
  std::condition_variable cv;
  // Counts the wakes under mu. The watch is declared after the mutex, the condition and this
  // counter, so it is destroyed first and its task has ended before they go.
  int wakes = 0;
  auto other = connect();
  eventWatch watch(c.sessions.events, [&] {
    std::lock_guard lock(mu);
    ++wakes;
    cv.notify_all();
  });
  other.send(testkit::clipFrame(kindText, 9, "wake up"));
  // This thread plays the main thread: it ticks only when woken.
  std::unique_lock lock(mu);
  for (int handled = 0; desk.dataForType(textType) != "wake up";) {
    // Comparing with the number already handled catches a wake that came during the last tick,
    // when nobody was waiting on the condition.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return wakes > handled; })) << "no wake for the clip";
    handled = wakes;
    // Released for the tick, so that the watch's callback can take the mutex and count another
    // wake meanwhile.
    lock.unlock();
    tick(c);
    lock.lock();
  }
}

TEST_F(controllerFixture, pauseAndResume) {
  settings([](auto& s) { s.History = true; });
  auto other = connect();
  desk.copyText("before");
  tick(c);
  EXPECT_EQ(view.title, fmt::sprintf(tr("青岚 · %d"), 1));
  ASSERT_EQ(c.clipboard.history.items().size(), 1u);
  action(c, command::localOnly);
  ASSERT_TRUE(c.clipboard.board.privateArmed);

  action(c, command::pause);
  EXPECT_TRUE(c.paused.load());
  EXPECT_TRUE(readDesktop(folder)->Paused);
  EXPECT_TRUE(c.clipboard.history.items().empty());
  // The local-only mark is forgotten with its menu title.
  EXPECT_FALSE(c.clipboard.board.privateArmed);
  EXPECT_EQ(view.items[command::localOnly], tr("下次仅本机"));
  EXPECT_TRUE(other.closedByOther());
  EXPECT_EQ(view.items[command::pause], tr("继续同步"));
  EXPECT_EQ(view.title, tr("青岚 · 暂停"));
  EXPECT_EQ(c.status.statusLine(), tr("已暂停"));

  desk.copyText("while paused");
  tick(c);
  action(c, command::pause);
  EXPECT_FALSE(c.paused.load());
  EXPECT_FALSE(readDesktop(folder)->Paused);
  EXPECT_EQ(view.items[command::pause], tr("暂停同步"));
  EXPECT_EQ(c.status.statusLine(), tr("正在连接"));

  // What was copied while paused is not sent once a computer connects again.
  auto again = connect("peer-2");
  tick(c);
  desk.copyText("after");
  tick(c);
  std::string f;
  do f = again.frame();
  while (testkit::kindOf(f) != kindText);
  EXPECT_EQ(f.substr(17, f.size() - 17 - digestSize), "after");
}

TEST_F(controllerFixture, pauseHoldsWithoutSavingResumeDoesNot) {
  c.folder = folder / "missing";
  desk.answerAlert(0);
  action(c, command::pause);
  EXPECT_TRUE(c.paused.load());
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, tr("设置未保存"));
  desk.answerAlert(0);
  action(c, command::pause);
  EXPECT_TRUE(c.paused.load());
  EXPECT_EQ(desk.alerts.size(), 2u);
}

TEST_F(controllerFixture, filesAreOfferedAgainToAComputerThatReconnects) {
  struct reofferCase {
    const char* name;
    std::chrono::seconds after;
    bool newerCopy;
    bool offered;
  };
  for (const auto& k : std::vector<reofferCase>{{"soon", 10s, false, true},
                                                {"after 90 seconds", 91s, false, false},
                                                {"after a newer copy", 10s, true, false}}) {
    auto first = connect();
    desk.copyFiles({"/home/u/a.txt", "/home/u/b.txt"});
    tick(c);
    EXPECT_EQ(nextOffer(first), std::make_pair(kindFileOffer, int32_t{2})) << k.name;
    first.c->close();
    ASSERT_TRUE(testkit::eventually([&] { return !testkit::registered(c.sessions, "peer-id"); })) << k.name;
    t += k.after;
    tick(c);
    if (k.newerCopy) {
      desk.copyText("newer");
      tick(c);
    }
    auto second = connect();
    tick(c);
    // What the reconnected computer sees first: the files again, or only what comes next. The
    // files are read before anything newer is copied, which would make their offer stale unsent.
    if (!k.offered) {
      desk.copyText("marker " + std::string(k.name));
      tick(c);
    }
    auto [kind, count] = nextOffer(second);
    EXPECT_EQ(kind, k.offered ? kindFileOffer : kindText) << k.name;
    if (k.offered) EXPECT_EQ(count, 2) << k.name;
    second.c->close();
    ASSERT_TRUE(testkit::eventually([&] { return !testkit::registered(c.sessions, "peer-id"); })) << k.name;
  }
}

// The newest text copied while a computer could not be reached goes to it once it is back: when
// the copy went into a link that was already dead (no answer came), or when there was no session
// at all. Not when it arrived before the cut, after 90 seconds, after anything newer, or to a
// computer whose clips carry no stamps to tell it from something newer made there.
TEST_F(controllerFixture, outageCopyIsSentToTheComputerThatReturns) {
  struct outageCase {
    const char* name;
    bool copyBeforeCut;  // else copied while the computer had no session
    bool answered;       // the computer confirmed it before the cut
    std::chrono::seconds after;
    bool newerReceived;  // a text from a third computer arrived meanwhile
    bool ordered;        // the returning computer stamps its clips
    bool sent;
    bool inHello = false;  // its new session was still in the hello when the copy was made
  };
  // The next text frame's data and id, skipping answers and withdrawals.
  auto nextText = [](rawPeer& r) {
    for (;;) {
      std::string f = r.frame();
      frameKind kind = testkit::kindOf(f);
      if (kind == kindVerified || kind == kindWithdrawal) continue;
      EXPECT_EQ(kind, kindText);
      int64_t id = 0, n = 0;
      std::memcpy(&id, f.data() + 1, 8);
      std::memcpy(&n, f.data() + 9, 8);
      return std::make_pair(f.substr(17, static_cast<std::size_t>(n)), id);
    }
  };
  auto gone = [&](const std::string& id) {
    return testkit::eventually([&] { return !testkit::registered(c.sessions, id); });
  };
  const std::vector<outageCase> cases{
      {"into a dead link", true, false, 10s, false, true, true},
      {"while unreachable", false, false, 10s, false, true, true},
      {"arrived before the cut", true, true, 10s, false, true, false},
      {"after 90 seconds", true, false, 91s, false, true, false},
      {"after a newer clip", false, false, 10s, true, true, false},
      {"without stamps", true, false, 10s, false, false, false},
      {"while its new session is in the hello", false, false, 10s, false, true, true, true},
  };
  for (const auto& k : cases) {
    const std::string lost = std::string("lost ") + k.name;
    auto first = connect("peer-id", k.ordered);
    if (k.copyBeforeCut) {
      desk.copyText(lost);
      tick(c);
      auto [data, id] = nextText(first);
      EXPECT_EQ(data, lost);
      if (k.answered) first.send(headerBytes(kindVerified, id));
      // The answer is read before the link goes.
      if (k.answered) ASSERT_TRUE(testkit::eventually([&] { return c.status.statusLine() == "对端已校验"; }));
    }
    first.c->close();
    ASSERT_TRUE(gone("peer-id")) << k.name;
    std::optional<rawPeer> dialling;
    if (k.inHello) {
      auto [mine, theirs] = socketPair();
      c.sessions.accept(theirs, testkit::tailNode("self-id", "self"), testkit::tailNode("peer-id", "box"));
      dialling = rawPeer{mine};
    }
    if (!k.copyBeforeCut) {
      desk.copyText(lost);
      tick(c);
    }
    t += k.after;
    if (k.newerReceived) {
      auto third = connect("third-id");
      third.send(testkit::clipFrame(kindText, c.sessions.lastStamp() + 1, "from a third computer"));
      ASSERT_TRUE(testkit::eventually([&] {
        tick(c);
        return desk.dataForType(textType) == "from a third computer";
      })) << k.name;
      third.c->close();
      ASSERT_TRUE(gone("third-id")) << k.name;
    }
    rawPeer second = dialling ? *dialling : connect("peer-id", k.ordered);
    if (dialling) {
      second.hello(testkit::code, "peer-id", "self-id");
      second.start();
      ASSERT_TRUE(testkit::eventually([&] {
        auto p = testkit::registered(c.sessions, "peer-id");
        return p && p->ready.load() && c.status.statusLine() == "已连接 box";
      })) << k.name;
    }
    tick(c);
    if (!k.sent) {
      desk.copyText("marker " + std::string(k.name));
      tick(c);
    }
    EXPECT_EQ(nextText(second).first, k.sent ? lost : "marker " + std::string(k.name)) << k.name;
    if (k.sent) EXPECT_EQ(c.status.statusLine(), "box 已重连，已补发断线期间复制的内容") << k.name;
    second.c->close();
    ASSERT_TRUE(gone("peer-id")) << k.name;
  }
}

TEST_F(controllerFixture, changedRuleClosesThatSessionOnly) {
  auto kept = connect("kept");
  auto changed = connect("changed");
  // Works on a copy, as the published settings are not changed in place; commitSettings saves the
  // copy and publishes it.
  desktopSettings s = *c.settings.get();
  s.Devices["changed"].Mode = modeSendOnly;
  // The kept computer's entry changes too, but only in its name. That must not cost it the
  // session, whereas the new mode of the other one does.
  s.Devices["kept"].CustomName = "Kept";
  ASSERT_TRUE(commitSettings(c, s, false));
  EXPECT_TRUE(changed.closedByOther());
  EXPECT_TRUE(testkit::registered(c.sessions, "kept")->ready.load());
  EXPECT_EQ(readDesktop(folder)->Devices.at("changed").Mode, modeSendOnly);
}

TEST_F(controllerFixture, ruleRefreshSavesThenPublishesOnlyWhatChanged) {
  auto file = folder / desktopFile;
  desktopTick(c, c.sessions.live());
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing to refresh without a session";

  auto other = connect("box-id");
  // Moves the clock by one refresh period, which makes the next refresh due.
  t += ruleRefresh;
  desktopTick(c, c.sessions.live());
  auto saved = readDesktop(folder);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->Devices.contains("box-id"));
  EXPECT_EQ(saved->Devices.at("box-id").Name, "box");
  EXPECT_EQ(*c.settings.get(), *saved) << "published as saved";

  // Nothing changed: no write, and the published record stays the same object.
  std::filesystem::remove(file);
  auto published = c.settings.get();
  t += ruleRefresh;
  desktopTick(c, c.sessions.live());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(c.settings.get(), published);

  // A rule out of date whose save fails: the old settings stay, and the next try waits 60 s.
  settings([](auto& s) { s.Devices.at("box-id").Reconfirm = true; });
  auto before = c.settings.get();
  std::filesystem::create_directory(file);  // makes the rename fail, also for root
  t += ruleRefresh;
  desktopTick(c, c.sessions.live());
  // The obstacle goes right after the failed save. From here on the path exists only if a later
  // refresh has written it.
  std::filesystem::remove(file);
  EXPECT_EQ(c.status.statusLine(), tr("设置未保存"));
  EXPECT_EQ(c.settings.get(), before);
  struct retryCase {
    std::chrono::seconds after;
    bool saved;
  };
  for (const auto& k :
       std::vector<retryCase>{{ruleRefresh, false}, {ruleRefreshAfterFailure - ruleRefresh, true}}) {
    t += k.after;
    desktopTick(c, c.sessions.live());
    EXPECT_EQ(std::filesystem::exists(file), k.saved) << k.after.count();
  }
  // The delayed refresh has to clear the mark in both places, the published settings and the saved
  // file.
  EXPECT_FALSE(c.settings.get()->Devices.at("box-id").Reconfirm);
  EXPECT_FALSE(readDesktop(folder)->Devices.at("box-id").Reconfirm);
}

TEST_F(controllerFixture, historyAgesOnTheSteadyClock) {
  settings([](auto& s) { s.History = true; });
  desk.copyText("kept");
  tick(c);
  ASSERT_EQ(c.clipboard.history.items().size(), 1u);
  // The wall clock is set forward by two hours (a time-zone or clock fix): the entry stays.
  auto wall = std::chrono::system_clock::now();
  // The lambda refers to the local variable, so changing wall below moves the app's wall clock
  // with no further call.
  c.clipboard.wallNow = [&wall] { return wall; };
  wall += std::chrono::hours(2);
  t += ruleRefresh;
  desktopTick(c, c.sessions.live());
  EXPECT_EQ(c.clipboard.history.items().size(), 1u);
  // Now the steady clock moves by the full age limit, on top of the refresh period already added,
  // and the entry has to go.
  t += historyMaxAge;
  desktopTick(c, c.sessions.live());
  EXPECT_TRUE(c.clipboard.history.items().empty());
}

TEST_F(controllerFixture, hotKeys) {
  setupKey(c);
  settings([](auto& s) { s.Shortcut = true; });
  updateCopyKey(c);
  ASSERT_TRUE(desk.registered("Ctrl+Alt+C"));
  ASSERT_TRUE(desk.press("Ctrl+Alt+C"));
  EXPECT_TRUE(c.clipboard.board.privateArmed);
  EXPECT_EQ(view.items[command::localOnly], tr("取消仅本机"));

  // Ctrl+V only while an offer is pending and a file manager is in front, and only once pasting
  // into a folder exists: until then the file manager keeps its own Ctrl+V.
  auto other = connect();
  other.send(testkit::offerFrame(taggedId(3), 2));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  desk.front = {{"org.gnome.nautilus", "nautilus"}, 2, "nautilus"};
  tick(c);
  ASSERT_TRUE(c.clipboard.board.pending.has_value());
  EXPECT_FALSE(desk.registered("Ctrl+V"));
  c.forClipboard.enablePaste();
  tick(c);
  EXPECT_TRUE(desk.registered("Ctrl+V"));
  // The file manager does not say its folder: the press opens the chooser (cancelled here).
  desk.panelAnswers.push_back({});
  EXPECT_TRUE(desk.press("Ctrl+V"));
  EXPECT_EQ(desk.panels.size(), 1u);
  desk.front = testkit::plainApp();
  tick(c);
  EXPECT_FALSE(desk.registered("Ctrl+V"));

  // Taken by another application: said once while the period lasts.
  desk.takenKeys.insert("Ctrl+V");
  desk.front = {{"org.kde.dolphin", "dolphin"}, 3, "dolphin"};
  tick(c);
  EXPECT_EQ(c.status.fileStatus(), tr("Ctrl+V 被占用，可直接点「粘贴到文件夹…」"));
  c.status.clearLog();
  tick(c);
  EXPECT_TRUE(c.status.logLines().empty());

  action(c, command::pause);
  EXPECT_FALSE(desk.registered("Ctrl+Alt+C"));
}

TEST_F(controllerFixture, shortcutMessagesTellUnavailableFromInUse) {
  struct {
    bool installed, supported, taken;
    std::string said;
  } cases[] = {
      {true, false, false, tr("此桌面不支持全局快捷键，请使用窗口按钮")},
      {false, true, false, tr("此桌面不支持全局快捷键，请使用窗口按钮")},
      {true, true, true, tr("快捷键已占用，请使用窗口按钮")},
      {true, true, false, ""},
  };
  settings([](auto& s) { s.Shortcut = true; });
  for (const auto& k : cases) {
    c.keys.installed = k.installed;
    desk.hotKeysSupported = k.supported;
    desk.takenKeys.clear();
    if (k.taken) desk.takenKeys.insert("Ctrl+Alt+C");
    c.status.say("");
    updateCopyKey(c);
    EXPECT_EQ(c.status.statusLine(), k.said) << k.installed << k.supported << k.taken;
    EXPECT_EQ(copyKeyProblem(c), k.said);
    EXPECT_EQ(desk.registered("Ctrl+Alt+C"), k.said.empty());
  }
  // Asked for no longer: nothing to explain.
  desk.hotKeysSupported = false;
  updateCopyKey(c);
  settings([](auto& s) { s.Shortcut = false; });
  updateCopyKey(c);
  EXPECT_EQ(copyKeyProblem(c), "");

  // Ctrl+V where the desktop has no global shortcuts says so, not that it is in use.
  setupKey(c);
  auto other = connect();
  other.send(testkit::offerFrame(taggedId(3), 2));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  c.forClipboard.enablePaste();
  desk.front = {{"org.gnome.nautilus", "nautilus"}, 2, "nautilus"};
  tick(c);
  tick(c);
  EXPECT_EQ(c.status.fileStatus(), tr("快捷键不可用，请从菜单选择接收文件夹"));
}

TEST_F(controllerFixture, ctrlVPastesIntoTheFileManagersFolderElseOpensTheChooser) {
  setupKey(c);
  c.forClipboard.enablePaste();
  tempFolder tmp;
  const std::filesystem::path& folder = tmp.path();
  auto other = connect();
  other.send(testkit::offerFrame(taggedId(3), 2));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  desk.front = {{"org.gnome.nautilus", "nautilus"}, 2, "nautilus"};
  desk.folderInFront = folder.string();
  tick(c);
  ASSERT_TRUE(desk.press("Ctrl+V"));
  EXPECT_EQ(testkit::kindOf(other.frame()), kindPasteRequest);
  EXPECT_EQ(c.status.fileStatus(), tr("已向来源请求文件"));
  EXPECT_TRUE(desk.panels.empty());

  // A file manager that does not say its folder: the chooser at once, Ctrl+V given back for it.
  other.send(headerBytes(kindFilesUnavailable, taggedId(3)));
  other.send(testkit::offerFrame(taggedId(4), 1));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  desk.front = {{"thunar"}, 3, "thunar"};
  desk.folderInFront = "";
  tick(c);
  desk.panelAnswers.push_back({folder.string()});
  ASSERT_TRUE(desk.press("Ctrl+V"));
  ASSERT_EQ(desk.panels.size(), 1u);
  EXPECT_EQ(desk.panels[0].folder, folder.string());
  EXPECT_FALSE(desk.registered("Ctrl+V"));
  EXPECT_EQ(testkit::kindOf(other.frame()), kindPasteRequest);
}

TEST_F(controllerFixture, theChooserPastesOnlyTheOfferItWasOpenedFor) {
  c.forClipboard.enablePaste();
  tempFolder tmp;
  const std::string folder = tmp.path().string();
  // Each row supersedes the offer while the chooser is open, with the tick running behind it as
  // the chooser's modal loop runs it; the user then confirms a folder.
  std::vector<rawPeer> peers;
  auto offer = [&](rawPeer& r, int64_t id) {
    r.send(testkit::offerFrame(taggedId(id), 2));
    ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
    tick(c);
  };
  auto endSession = [&](const std::string& id) {
    peers.back().c->close();
    ASSERT_TRUE(testkit::eventually([&] { return !testkit::registered(c.sessions, id); }));
    tick(c);
  };
  struct row {
    const char* what;
    std::function<void(const std::string& id)> supersede;
  };
  const std::vector<row> rows{
      {"a newer offer of that computer", [&](const std::string&) { offer(peers.back(), 90); }},
      {"an offer of another computer",
       [&](const std::string& id) {
         peers.push_back(connect(id + "-other"));
         offer(peers.back(), 91);
       }},
      {"that computer's session ended", [&](const std::string& id) { endSession(id); }},
      {"its session ended and a new one offers",
       [&](const std::string& id) {
         endSession(id);
         peers.push_back(connect(id));
         offer(peers.back(), 92);
       }},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string id = "source-" + std::to_string(++n);
    peers.push_back(connect(id));
    offer(peers.back(), n);
    ASSERT_TRUE(c.clipboard.board.pending);
    desk.panelAnswers.push_back({folder});
    desk.whilePanelOpen = [&] { r.supersede(id); };
    action(c, command::pasteFolder);
    EXPECT_FALSE(desk.whilePanelOpen);
    EXPECT_EQ(c.status.fileStatus(), tr("文件通知已失效，请在来源电脑重新复制"));
    // An ended session can ask for nothing; every live one was asked for nothing.
    for (const auto& p : c.sessions.live()) {
      EXPECT_EQ(p->requested(), 0) << p->remote.ID;
    }
    for (auto& p : peers) p.c->close();
    // Until every session has ended and said so: a late "connection lost" would overwrite the
    // next row's connected line.
    ASSERT_TRUE(testkit::eventually([&] { return c.sessions.count() == 0; }));
    tick(c);
    peers.clear();
  }
  EXPECT_NE(c.paste.lastFolder, folder);
}

TEST_F(controllerFixture, droppedAndHandedFilesWaitForTheOpenDialogToClose) {
  // Stands for a dialog that is still open. Files come in from two sides meanwhile, by a drop and
  // by a hand-over, and neither may open an alert over it.
  c.busy = true;
  c.parcelUI->dropped = {"/tmp/dropped.txt"};
  c.sendPending = {"/tmp/handed.txt"};
  // A deadline of now means that the handed files wait no longer for a computer to connect; only
  // the busy mark holds them back.
  c.sendUntil = c.clipboard.now();
  tick(c);
  EXPECT_TRUE(desk.alerts.empty());  // an alert now would throw: none is answered yet
  c.busy = false;

  desk.answerAlert(0);
  desk.answerAlert(0);
  tick(c);
  // Nothing to send to: each pick says so, one after the other.
  ASSERT_EQ(desk.alerts.size(), 2u);
  EXPECT_EQ(desk.alerts[0].title, "文件直传");
  // The handed files are used up even though nobody could take them, so later ticks do not ask
  // again.
  EXPECT_TRUE(c.sendPending.empty());
}

// "Ferrow --send" through the real socket while the app is as each case leaves it: the one alert
// that the tick then shows.
TEST_F(controllerFixture, handedFilesAskOnceWithAllThatCameMeanwhile) {
  auto in = sendListener::open(folder);
  ASSERT_TRUE(in);
  c.sendIn = std::move(*in);
  auto other = connect();

  // Three lists while a chooser is open: one chooser for them after it, not three.
  c.busy = true;
  ASSERT_TRUE(forwardSend(folder, {"/tmp/a.txt", "/tmp/b.txt"}));
  ASSERT_TRUE(forwardSend(folder, {"/tmp/b.txt"}));
  ASSERT_TRUE(forwardSend(folder, {"/tmp/c.txt"}));
  tick(c);
  c.busy = false;
  desk.answerAlert(1);  // "取消"
  tick(c);
  tick(c);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, "发送到设备");
  EXPECT_EQ(desk.alerts[0].message, "a.txt · 3 项\n由接收方选择保存位置，不改变剪贴板。");

  // Paused: no connection, rather than the version hint.
  c.paused = true;
  ASSERT_TRUE(forwardSend(folder, {"/tmp/a.txt"}));
  desk.answerAlert(0);
  tick(c);
  ASSERT_EQ(desk.alerts.size(), 2u);
  EXPECT_EQ(desk.alerts[1].title, "文件直传");
  EXPECT_EQ(desk.alerts[1].message, "没有可用连接");
}

// A second start of the app asks through the real socket: the window shows, once per request.
TEST_F(controllerFixture, aSecondStartShowsTheWindow) {
  struct shownWindow : windowView {
    int shown = 0;
    void refreshWindow() override {}
    void showWindow() override { ++shown; }
    void page(windowPage) override {}
    void displayActivity() override {}
    void windowAction(command) override {}
  } window;
  c.window = &window;
  auto in = sendListener::open(folder);
  ASSERT_TRUE(in);
  c.sendIn = std::move(*in);
  tick(c);
  EXPECT_EQ(window.shown, 0);
  ASSERT_TRUE(askToShow(folder));
  tick(c);
  tick(c);
  EXPECT_EQ(window.shown, 1);
  EXPECT_TRUE(c.sendPending.empty());
  c.window = nullptr;
}

// A list handed over while a session is still in its hello waits for it, briefly, instead of
// answering that the other side cannot take parcels.
TEST_F(controllerFixture, handedFilesWaitForASessionBeingSetUp) {
  auto in = sendListener::open(folder);
  ASSERT_TRUE(in);
  c.sendIn = std::move(*in);
  node remote = testkit::tailNode("peer-id", "box");
  auto [mine, theirs] = socketPair();
  c.sessions.accept(theirs, testkit::tailNode("self-id", "self"), remote);
  ASSERT_TRUE(forwardSend(folder, {"/tmp/a.txt"}));
  tick(c);
  EXPECT_TRUE(desk.alerts.empty());

  rawPeer other{mine};
  other.hello(c.code, "peer-id", "self-id");
  other.start();
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.live().size() == 1; }));
  desk.answerAlert(1);  // "取消"
  tick(c);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, "发送到设备");

  // One that never gets through its hello is waited for only so long.
  auto [mine2, theirs2] = socketPair();
  c.sessions.accept(theirs2, testkit::tailNode("self-id", "self"), testkit::tailNode("slow-id", "slow"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.count() == 2; }));
  c.sessions.live().at(0)->Close();
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.count() == 1 && c.sessions.live().empty(); }));
  ASSERT_TRUE(forwardSend(folder, {"/tmp/b.txt"}));
  tick(c);
  EXPECT_EQ(desk.alerts.size(), 1u);
  t += sendSettle;
  desk.answerAlert(0);
  tick(c);
  ASSERT_EQ(desk.alerts.size(), 2u);
  EXPECT_EQ(desk.alerts[1].message, "直传需要双方开启同步并使用 1.2.1 或更新版本。");
}

TEST_F(controllerFixture, aTickAnswersAtMostOneQuestionAndNoneWhileBusy) {
  dialogs.declined.insert("no");
  // Asking blocks until a tick answers, so each question needs a thread other than this one, which
  // runs the ticks.
  auto yes = std::async(std::launch::async,
                        [&] { return c.questions.ask(testkit::directNode("yes", "a", "10.0.0.2")); });
  // Waiting for the first question before asking the second fixes their order: "yes" is answered
  // first, "no" second.
  ASSERT_TRUE(testkit::eventually([&] { return c.questions.size() == 1; }));
  auto no = std::async(std::launch::async,
                       [&] { return c.questions.ask(testkit::directNode("no", "b", "10.0.0.3")); });
  ASSERT_TRUE(testkit::eventually([&] { return c.questions.size() == 2; }));

  // A dialog of an earlier tick is still open: no second one, but sync goes on.
  auto other = connect();
  c.busy = true;
  other.send(testkit::clipFrame(kindText, 9, "while asking"));
  ASSERT_TRUE(testkit::eventually([&] { return c.sessions.events.size() == 1; }));
  // The tick passes over both waiting questions but still applies the received text; the next one
  // also sends the local copy.
  tick(c);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(desk.dataForType(textType), "while asking");
  desk.copyText("copied meanwhile");
  tick(c);
  std::string sent;
  do sent = other.frame();
  while (testkit::kindOf(sent) != kindText);
  EXPECT_NE(sent.find("copied meanwhile"), std::string::npos);
  EXPECT_TRUE(c.busy);  // still the dialog's
  c.busy = false;

  tick(c);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].ID, "yes");
  EXPECT_EQ(c.questions.size(), 1u);
  // Can return only after the tick above has answered. Asking for the result any earlier would
  // block the thread that has to tick.
  EXPECT_TRUE(yes.get());
  tick(c);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_FALSE(no.get());
}

TEST_F(controllerFixture, quitReleasesAComputerOfAnotherAccountWaitingForAnAnswer) {
  started(c);
  auto [mine, theirs] = socketPair();
  node other = testkit::tailNode("other-account", "box");
  other.UserID = 42;
  c.sessions.accept(theirs, testkit::tailNode("self-id", "self"), other);
  rawPeer r{mine};
  // Asked before the hello.
  ASSERT_TRUE(testkit::eventually([&] { return c.questions.size() == 1; }));
  auto quit = std::async(std::launch::async, [&] { shutdownApp(c); });
  EXPECT_EQ(quit.wait_for(30s), std::future_status::ready) << "the session still waits for its answer";
  c.questions.close();
  quit.get();
  EXPECT_TRUE(r.closedByOther());
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(controllerFixture, pauseStopsDirectNetworkingAndResumeAsksForMembersAgain) {
  testkit::testLan lan;
  std::atomic<int> queries{0};
  c.directOptions = testkit::testDirect(lan, {192, 168, 50, 1}, queries);
  startDirect(c);
  ASSERT_TRUE(c.direct && c.pairing);
  auto listening = [&] { return c.direct->openTcpPort().has_value(); };
  ASSERT_TRUE(testkit::eventually(listening));
  ASSERT_TRUE(testkit::eventually([&] { return queries.load() == 1; }));

  action(c, command::pause);
  EXPECT_FALSE(c.direct->openTcpPort());
  EXPECT_FALSE(c.direct->openUdpPort());
  EXPECT_EQ(c.direct->heard.epoch(), 1);
  action(c, command::pause);
  // The query that start-up made no longer holds the next one back.
  EXPECT_TRUE(testkit::eventually([&] { return queries.load() == 2; }));
  EXPECT_TRUE(testkit::eventually(listening));
}

TEST_F(controllerFixture, withoutAnIdentityTheAppRunsWithoutDirectNetworking) {
  { std::ofstream(folder / "device-v1.pem") << "not a certificate"; }
  testkit::testLan lan;
  std::atomic<int> queries{0};
  c.directOptions = testkit::testDirect(lan, {192, 168, 50, 1}, queries);
  desk.answerAlert(0);
  startDirect(c);
  EXPECT_EQ(c.direct, nullptr);
  EXPECT_EQ(c.pairing, nullptr);
  EXPECT_EQ(c.status.statusLine(), tr("无法载入本机配对身份，请检查配置目录"));
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, tr("无法载入本机配对身份，请检查配置目录"));
  EXPECT_EQ(desk.alerts[0].message,
            pathCause((folder / "device-v1.pem").string(), error{"", {EINVAL, std::generic_category()}, {}}));
  EXPECT_EQ(*readFile(folder / "device-v1.pem"), "not a certificate");

  // The rest of the app works: pausing, resuming, the add-device dialog (which says why it cannot
  // pair), the clipboard.
  action(c, command::pause);
  action(c, command::pause);
  action(c, command::addDevice);
  EXPECT_EQ(dialogs.addDevices, 1);
  EXPECT_EQ(queries.load(), 0);
  auto other = connect();
  desk.copyText("still syncing");
  tick(c);
  std::string f;
  do f = other.frame();
  while (testkit::kindOf(f) != kindText);
  EXPECT_EQ(f.substr(17, f.size() - 17 - digestSize), "still syncing");
}

TEST_F(controllerFixture, anUnreadableTrustStoreIsToldAsSuch) {
  testkit::testLan lan;
  std::atomic<int> queries{0};
  // The store written next is one byte over trustFileMax. It is refused for its size, before its
  // content matters, which is why the expected cause is EFBIG.
  c.directOptions = testkit::testDirect(lan, {192, 168, 50, 1}, queries);
  { std::ofstream(folder / "direct-peers.dat") << std::string(trustFileMax + 1, '\n'); }
  // Started from the login item: nobody is there to answer an alert.
  c.background = true;
  startDirect(c);
  EXPECT_EQ(c.direct, nullptr);
  const std::string title = tr("无法读取已配对的电脑，请检查配置目录");
  EXPECT_EQ(c.status.statusLine(), title);
  // In the background the same title and cause go into a notification. No answer was queued, so an
  // alert would throw.
  EXPECT_TRUE(desk.alerts.empty());
  ASSERT_EQ(desk.notifications.size(), 1u);
  EXPECT_EQ(desk.notifications[0].first, title);
  EXPECT_EQ(desk.notifications[0].second,
            pathCause((folder / "direct-peers.dat").string(), error::sys("", EFBIG)));
}

// A certificate and its key as the identity file holds them; TLS refuses a key this small.
std::string weakIdentity() {
  EVP_PKEY* key = EVP_RSA_gen(512);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, x);
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(len));
  BIO_free(out);
  X509_free(x);
  EVP_PKEY_free(key);
  return text;
}

TEST_F(controllerFixture, anIdentityThatCannotServeTlsIsToldAsSuch) {
  const std::string pem = weakIdentity();
  ASSERT_NE(pem.find("PRIVATE KEY"), std::string::npos);
  { std::ofstream(folder / "device-v1.pem") << pem; }
  testkit::testLan lan;
  std::atomic<int> queries{0};
  c.directOptions = testkit::testDirect(lan, {192, 168, 50, 1}, queries);
  desk.answerAlert(0);
  startDirect(c);
  EXPECT_EQ(c.direct, nullptr);
  EXPECT_EQ(c.pairing, nullptr);
  const std::string title = tr("无法用本机配对身份建立加密连接，请检查配置目录");
  EXPECT_EQ(c.status.statusLine(), title);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, title);
  EXPECT_EQ(desk.alerts[0].message,
            pathCause((folder / "device-v1.pem").string(),
                      error{"", std::make_error_code(std::errc::invalid_argument), {}}));
  EXPECT_EQ(*readFile(folder / "device-v1.pem"), pem);
  EXPECT_EQ(queries.load(), 0);
}

}  // namespace
}  // namespace ferrow
