// The app's side against a scripted bridge: a shell script that prints notice lines and records
// what it is told.
#include "remote/remote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/tcp.h"
#include "platform/scripted/scripted.h"
#include "remote/daemon.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One app side per test, with a folder of its own for the scripted bridge. The members that
// sessions is built from are declared before it, and remote is created in the constructor body,
// when app already exists.
struct fixture {
  fs::path dir;
  scriptedDesktop desk;
  statusBoard status;
  sessionTimes times;
  std::atomic<bool> paused{false};
  settingsRef settings;
  sessionHub sessions{settings, status, paused, {}, times};
  std::unique_ptr<remoteAccess> remote;

  fixture() {
    std::string tmpl = (fs::temp_directory_path() / "ferrow-remote-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl, so dir is taken from it afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    remote = std::make_unique<remoteAccess>(desk, status, sessions, paused, app);
    // Passes findDaemon as an executable file on machines without Tailscale; the script does not
    // run it, it only records its environment.
    remote->tailscaled = "/bin/true";
  }
  struct handover {
    connPtr c;
    bool client;
    std::string ip;
  };
  // Direct networking is ready; every relayed connection is kept, and none becomes a session.
  struct keepingHost : remoteHost {
    bool directReady() override { return true; }
    bool handshake(const connPtr& c, bool client, const std::string& ip) override {
      std::lock_guard lock(mu);
      handed.push_back({c, client, ip});
      // Refusing makes bridge() close the connection and say so on the status line, while the copy
      // in handed shows what it was given.
      return false;
    }
    // Handshakes run on bridge tasks, possibly several at once, hence the lock around the list.
    std::mutex mu;
    std::vector<handover> handed;
  };
  keepingHost app;
  ~fixture() {
    // First, and by hand: it waits for the tasks and the script, which still write to the folder
    // and call app. Left to member order, app would be destroyed before remote.
    remote.reset();
    fs::remove_all(dir);
  }
  // The bridge: prints lines, then copies its input to a file until it ends (or exits at once).
  void bridgeScript(const std::string& lines, bool waits = true) {
    // The lines go through a file that the script prints with cat, so their quotes need no shell
    // escaping. The environment is written before them, so the env file is complete once a notice
    // has arrived.
    std::ofstream(dir / "out") << lines;
    fs::path p = dir / "bridge";
    std::ofstream(p) << "#!/bin/sh\n[ \"$1\" = --session ] || exit 2\nenv > '" << (dir / "env").string()
                     << "'\ncat '" << (dir / "out").string() << "'\n";
    // This cat holds the script open until the app closes its input. Without it the script ends
    // after its lines, like a bridge that quits by itself.
    if (waits) std::ofstream(p, std::ios::app) << "cat > '" << (dir / "input").string() << "'\n";
    ::chmod(p.c_str(), 0755);
    remote->program = p;
  }
  // A file that does not exist reads as empty.
  std::string file(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Ticks until pred holds.
  bool tickUntil(const std::function<bool()>& pred) {
    // Returns false after ten seconds, so a notice that never arrives fails the test instead of
    // hanging it.
    for (auto until = clock::now() + 10s; clock::now() < until; std::this_thread::sleep_for(10ms)) {
      sessionTick(*remote);
      if (pred()) return true;
    }
    return false;
  }
};

const std::string login = R"({"State":"login","URL":"https://login.tailscale.com/a/one"})"
                          "\n";
const std::string loginAgain = R"({"State":"login","URL":""})"
                               "\n";
// Same state as the lines before it but on a foreign host, so it must neither open a page nor be
// said.
const std::string evil = R"({"State":"login","URL":"https://evil.example/a/one"})"
                         "\n";
const std::string ready =
    R"({"State":"ready","Self":"100.64.0.1","Devices":[{"Code":"c0de","Label":"ferrow-b  ·  100.64.0.2","IP":"100.64.0.2"}]})"
    "\n";

TEST(remoteSession, SignInOpensOnceAndStatesAreSaidOnce) {
  fixture f;
  ::setenv("TS_AUTHKEY", "secret", 1);
  ::setenv("tsnet_dir", "/x", 1);
  ::setenv("FERROW_TAILSCALED", "/elsewhere/tailscaled", 1);
  // The variables are set by now because startSession copies the environment for the child; they
  // can be unset as soon as it returns.
  f.bridgeScript(login + loginAgain + evil + ready);
  ASSERT_TRUE(startSession(*f.remote));
  ::unsetenv("TS_AUTHKEY");
  ::unsetenv("tsnet_dir");
  ::unsetenv("FERROW_TAILSCALED");
  // "ready" is the last line, so reaching it means the three login notices before it have been
  // handled.
  ASSERT_TRUE(f.tickUntil([&] { return f.remote->current && f.remote->current->current.State == "ready"; }));
  // One page from three notices: the second has an empty URL and the third fails signInPage.
  EXPECT_EQ(f.desk.openedURLs, (std::vector<std::string>{"https://login.tailscale.com/a/one"}));
  auto log = f.status.logLines();
  int logins = 0;
  for (const auto& l : log) logins += l.find("请在浏览器登录 Tailscale") != std::string::npos;
  EXPECT_EQ(logins, 1);
  EXPECT_NE(f.status.statusLine().find("Tailscale  \u00b7  100.64.0.1"), std::string::npos);
  std::string env = f.file("env");
  EXPECT_EQ(env.find("TS_AUTHKEY"), std::string::npos);
  // The lower-case name shows that the filter ignores case.
  EXPECT_EQ(env.find("tsnet_dir"), std::string::npos);
  // The bridge runs the daemon the app found, and only that.
  EXPECT_NE(env.find("FERROW_TAILSCALED=/bin/true\n"), std::string::npos) << env;
  // The inherited value must be gone altogether, not just followed by a second entry of the same
  // name.
  EXPECT_EQ(env.find("/elsewhere"), std::string::npos);

  // Pairing writes exactly one select line with this bridge's code.
  f.desk.alertAnswers.push_back({0, {}, 0});
  // The queued answer presses button 0, "配对", with item 0 of the list, the device whose code is
  // c0de.
  remotePanel(*f.remote);
  ASSERT_EQ(f.desk.alerts.size(), 1u);
  ASSERT_TRUE(f.desk.alerts[0].popUp);
  // The number in front is added by the panel; the rest is the label as the bridge sent it.
  EXPECT_EQ(f.desk.alerts[0].popUp->items, (std::vector<std::string>{"1  \u00b7  ferrow-b  ·  100.64.0.2"}));
  stopSession(*f.remote);
  EXPECT_FALSE(f.remote->current);
  f.remote.reset();  // waits for the bridge to end
  // Comparing the whole file also shows that stopping sends no line of its own: the script's input
  // simply ends.
  EXPECT_EQ(f.file("input"), "select c0de\n");
}

TEST(remoteSession, WhyASelectionEndedIsSaidOnceAndStaysInThePanel) {
  struct {
    const char* reason;
    const char* need;
    const char* says;
  } cases[] = {
      {"wait-ended", "", "对方在 10 分钟内没有连接"},
      {"old-daemon", "1.91", "需要 1.91 或更新版本"},
      {"no-listen", "", "拒绝了等待对方连接所需的端口转发"},
  };
  for (const auto& c : cases) {
    fixture f;
    // Built like the "ready" line, so the state is one the panel shows with a device list while
    // the reason is new.
    std::string ended =
        R"({"State":"ready","Self":"100.64.0.1","Reason":")" + std::string(c.reason) + R"(","Need":")" +
        c.need +
        R"(","Devices":[{"Code":"c0de","Label":"ferrow-b  ·  100.64.0.2","IP":"100.64.0.2"}]})"
        "\n";
    // The pairing notice in between makes the first ended line change both state and reason, so
    // "ready" is said and then the reason. The second copy changes neither and must stay silent.
    f.bridgeScript(ready +
                   R"({"State":"pairing","Self":"100.64.0.1","IP":"100.64.0.2"})"
                   "\n" +
                   ended + ended);
    ASSERT_TRUE(startSession(*f.remote)) << c.reason;
    ASSERT_TRUE(f.tickUntil([&] {
      return f.remote->current && f.remote->current->current.Reason == c.reason;
    })) << c.reason;
    // Ten more ticks over about 200 ms give the repeated line time to arrive, so that saying it
    // twice would show.
    for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(20ms)) sessionTick(*f.remote);
    int said = 0;
    for (const auto& l : f.status.logLines()) said += l.find(c.says) != std::string::npos;
    EXPECT_EQ(said, 1) << c.reason;
    // The reason is still the last text, as sessionTick says it after the state.
    EXPECT_NE(f.status.statusLine().find(c.says), std::string::npos) << c.reason;
    // With devices on offer, button 1 is "取消", which closes the dialog and leaves the session
    // running.
    f.desk.answerAlert(1);
    remotePanel(*f.remote);
    ASSERT_EQ(f.desk.alerts.size(), 1u) << c.reason;
    EXPECT_NE(f.desk.alerts[0].message.find(c.says), std::string::npos) << c.reason;
  }
}

// Both ways out lead to the same text. /bin/true closes its output without a line; the other
// script prints something that does not decode and then waits, until the reader closes its input.
TEST(remoteSession, ABridgeThatEndsEndsTheSession) {
  struct {
    const char* what;
    std::string lines;
  } cases[] = {{"exits", ""}, {"bad line", "not json\n"}};
  for (const auto& c : cases) {
    fixture f;
    f.bridgeScript(c.lines);
    if (c.lines.empty()) f.remote->program = "/bin/true";
    ASSERT_TRUE(startSession(*f.remote)) << c.what;
    EXPECT_TRUE(f.tickUntil([&] { return !f.remote->current; })) << c.what;
    EXPECT_EQ(f.status.statusLine(), "Tailscale 连接失败") << c.what;
  }
}

// A bridge that failed saying why (its node would not close inbound again and was shut down):
// the reason is the last word on the status line and opens the panel until the next start. A
// selection's reason from before is no reason for a bridge that just ends.
TEST(remoteSession, ABridgeThatEndsSayingWhyKeepsItInThePanel) {
  // The opening words of the "inbound-stuck" text, enough to recognise it on the status line and
  // at the head of the dialog.
  const std::string stuck = "tailscaled 未能重新关闭本机的入站访问";
  // told marks the one row whose last notice has both the state "error" and a reason; with either
  // missing, sessionTick falls back to the general failure.
  struct {
    const char* what;
    std::string last;
    bool told;
  } cases[] = {
      {"node shut down", R"({"State":"error","Reason":"inbound-stuck","Need":""})", true},
      {"ended after a selection's reason",
       R"({"State":"ready","Self":"100.64.0.1","Reason":"wait-ended","Need":""})", false},
      {"error without a reason", R"({"State":"error"})", false},
  };
  for (const auto& c : cases) {
    fixture f;
    // The script does not wait for input here, so the output ends right after the last notice,
    // which must still be taken from the queue before the session is dropped.
    f.bridgeScript(ready + c.last + "\n", false);
    ASSERT_TRUE(startSession(*f.remote)) << c.what;
    ASSERT_TRUE(f.tickUntil([&] { return !f.remote->current; })) << c.what;
    std::string line = f.status.statusLine();
    if (c.told)
      EXPECT_NE(line.find(stuck), std::string::npos) << c.what << ": " << line;
    else
      EXPECT_EQ(line, "Tailscale 连接失败") << c.what;
    f.desk.answerAlert(0);  // "取消"
    // No session is left, so this opens the dialog that offers a new start.
    remotePanel(*f.remote);
    ASSERT_EQ(f.desk.alerts.size(), 1u) << c.what;
    // Position 0, since the panel puts the kept reason ahead of its usual text; in the other rows
    // it must not be there.
    EXPECT_EQ(f.desk.alerts[0].message.find(stuck) == 0, c.told) << f.desk.alerts[0].message;
    EXPECT_EQ(f.desk.alerts[0].buttons, (std::vector<std::string>{"取消", "继续"})) << c.what;
    EXPECT_FALSE(f.remote->current) << c.what;
    if (!c.told) continue;
    // A new start leaves it behind.
    f.bridgeScript(ready);
    f.desk.answerAlert(1);
    remotePanel(*f.remote);
    ASSERT_TRUE(f.remote->current);
    ASSERT_TRUE(f.tickUntil([&] { return f.remote->current->current.State == "ready"; }));
    // A stop by the user records no reason, and the start before it cleared the old one, so the
    // third dialog must open without it.
    stopSession(*f.remote);
    f.desk.answerAlert(0);
    remotePanel(*f.remote);
    // Cancelled, continued, cancelled: one dialog for each call of the panel in this row.
    ASSERT_EQ(f.desk.alerts.size(), 3u);
    EXPECT_EQ(f.desk.alerts[2].message.find(stuck), std::string::npos) << f.desk.alerts[2].message;
  }
}

TEST(remoteSession, PausedPanelStartsNothing) {
  fixture f;
  f.paused = true;
  // Shows that pausing is checked first: had the panel gone on, it would have asked for consent,
  // and the list of alerts would not be empty.
  f.remote->program = "/nonexistent";
  remotePanel(*f.remote);
  EXPECT_TRUE(f.desk.alerts.empty());
  EXPECT_FALSE(f.remote->current);
  EXPECT_EQ(f.status.statusLine(), "请先在两端设置相同的同步码并开启同步");
}

TEST(remoteSession, WithoutTailscaledThePanelSaysHowToGetItAndStartsNothing) {
  fixture f;
  f.bridgeScript("");
  // A configured path that is missing gives no daemon even if PATH has one, so the test behaves
  // the same on machines with Tailscale installed.
  f.remote->tailscaled = f.dir / "no-tailscaled";
  f.desk.answerAlert(0);
  remotePanel(*f.remote);
  ASSERT_EQ(f.desk.alerts.size(), 1u);
  EXPECT_NE(f.desk.alerts[0].message.find("tailscale.com/download/linux"), std::string::npos);
  EXPECT_EQ(f.desk.alerts[0].buttons, (std::vector<std::string>{"完成"}));
  EXPECT_FALSE(f.remote->current);
  // startSession looks for the daemon itself, so a direct call fails too and leaves no session
  // behind.
  EXPECT_FALSE(startSession(*f.remote));
  EXPECT_FALSE(f.remote->current);
  EXPECT_FALSE(fs::exists(f.dir / "env"));  // the bridge never ran

  // Installed, the user is asked first and told what the waiting node exposes.
  f.remote->tailscaled = "/bin/true";
  f.desk.answerAlert(0);
  remotePanel(*f.remote);
  ASSERT_EQ(f.desk.alerts.size(), 2u);
  // These words come from exposure(), which must be part of the question and not just of the
  // running session's dialog.
  EXPECT_NE(f.desk.alerts[1].message.find("回环端口"), std::string::npos);
  EXPECT_NE(f.desk.alerts[1].message.find("最长 10 分钟"), std::string::npos);
  EXPECT_EQ(f.desk.alerts[1].buttons, (std::vector<std::string>{"取消", "继续"}));
  EXPECT_FALSE(f.remote->current);
}

// Runs findDaemon on small folders made for the test, without starting a session.
TEST(remoteSession, DaemonLookup) {
  fixture f;
  // Makes a small script at p with exactly the given permissions, creating its folder when needed.
  auto exec = [&](const fs::path& p, fs::perms mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
  };
  exec(f.dir / "a" / "tailscaled", fs::perms::owner_all);
  exec(f.dir / "b" / "tailscaled", fs::perms::owner_all);
  exec(f.dir / "plain" / "tailscaled", fs::perms::owner_read);
  // A folder of that name may have execute permission, so the lookup has to check that it found a
  // file.
  fs::create_directories(f.dir / "dir" / "tailscaled");
  std::string a = (f.dir / "a").string(), b = (f.dir / "b").string();
  // The lookup ends at two fixed system paths that the test cannot control, so the "-" row expects
  // whatever this machine has there.
  bool packaged = fs::exists("/usr/sbin/tailscaled") || fs::exists("/usr/bin/tailscaled");
  // In the second row the search passes a file that cannot be run, a folder, an empty entry and
  // the relative "a" before it settles on b. The two failing configured rows still have a usable
  // daemon on path, which shows that a configured value never falls back to the search.
  struct {
    const char* what;
    fs::path configured;
    std::string path;
    fs::path want;  // "-": whatever the packages' places hold
  } cases[] = {
      {"first on PATH", {}, a + ":" + b, f.dir / "a" / "tailscaled"},
      {"not executable, a folder, relative: passed over",
       {},
       (f.dir / "plain").string() + ":" + (f.dir / "dir").string() + "::a:" + b,
       f.dir / "b" / "tailscaled"},
      {"configured wins", f.dir / "b" / "tailscaled", a, f.dir / "b" / "tailscaled"},
      {"configured but missing", f.dir / "none", a, {}},
      {"configured relative", "a/tailscaled", a, {}},
      {"none on PATH", {}, (f.dir / "plain").string(), "-"},
  };
  for (const auto& c : cases) {
    auto got = findDaemon(c.configured, c.path);
    if (c.want == "-")
      EXPECT_EQ(got.empty(), !packaged) << c.what;
    else
      EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(remoteSession, SocketNoticesAreCheckedBeforeAnythingIsSent) {
  // Port 0 lets the system choose a free port, which the loop copies into the notices.
  tcpListener l("127.0.0.1", 0);
  // 64 digits "a" decode to 32 bytes of 0xAA, the value compared at the end.
  std::string token(64, 'a');
  // Each bad row breaks one thing and keeps the rest valid, so a refusal can be put down to that
  // one check. The 0 in the Port column is a placeholder except in the "port 0" row.
  struct {
    const char* what;
    sessionNotice n;
    bool connects;
  } cases[] = {
      {"good", {"socket", "", "", "100.64.0.2", token, 0, true}, true},
      {"port 0", {"socket", "", "", "100.64.0.2", token, 0, true}, false},
      {"short token", {"socket", "", "", "100.64.0.2", std::string(62, 'a'), 0, true}, false},
      {"not hex", {"socket", "", "", "100.64.0.2", std::string(63, 'a') + "g", 0, true}, false},
      {"not overlay", {"socket", "", "", "192.168.1.2", token, 0, true}, false},
  };
  for (auto& c : cases) {
    fixture f;
    // A bare session without a child is enough, since bridge() reads nothing of it but the stopped
    // flag.
    remoteSession s;
    if (std::string(c.what) != "port 0") c.n.Port = l.port();
    // The thread is joined before accept: the listening socket lets the dial complete and holds
    // the token until it is read. It also means handed can be read below without the lock.
    std::thread t([&] { bridge(s, *f.remote, c.n); });
    t.join();
    connPtr conn;
    try {
      // A row that must not connect runs into this deadline, and the exception leaves conn null.
      conn = l.accept(clock::now() + 300ms);
    } catch (const abortError&) {
    }
    EXPECT_EQ(conn != nullptr, c.connects) << c.what;
    EXPECT_EQ(f.app.handed.size(), c.connects ? 1u : 0u) << c.what;
    if (!conn) continue;
    std::string got(32, '\0');
    // The bridge has closed its end by now, but bytes sent before a close can still be read.
    conn->readFull(got.data(), got.size());
    EXPECT_EQ(got, std::string(32, '\xaa')) << c.what;
    // The role and the overlay address must reach the host as the notice gave them, although the
    // connection itself came over loopback.
    EXPECT_TRUE(f.app.handed[0].client);
    EXPECT_EQ(f.app.handed[0].ip, "100.64.0.2");
    // A refused handshake is said on the status line.
    EXPECT_EQ(f.status.statusLine(), "未建立新连接，请检查设备是否已连接或被拒绝");
  }
}

}  // namespace
}  // namespace ferrow
