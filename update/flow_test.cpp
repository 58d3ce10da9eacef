// The update flow on the main thread against a release feed on 127.0.0.1, with the app's side
// recorded and the alerts answered from a script.
#include "update/flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testkit.h"
#include "update/testing/feed.h"
#include "update/testing/zipwriter.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto wallAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
const std::string feedPath = testing::feedPath();
const std::string elf = std::string(
                            "\x7f"
                            "ELF",
                            4) +
                        std::string(500, 'e');

struct shown {
  std::string title, message;
  std::vector<std::string> buttons;
};

// The fixture is itself the host the flow talks to: it records what the flow asks of the app, and
// the test thread plays the main thread by calling updateTick.
class Flow : public ::testing::Test, public updateHost {
 public:
  // Makes a new folder, feed and flow but keeps the recordings, so a test that calls it again must
  // clear those itself.
  void SetUp() override {
    scratch.emplace();
    dir = scratch->path();
    feed = std::make_unique<testing::testFeed>(dir);
    package = testing::zipArchive({{"Ferrow/Ferrow", elf}, {"Ferrow/FerrowNetwork", elf}});
    release = testing::offer(
        *feed, key, {"Ferrow", "1.4.0", "linux", "stable", "Faster pastes.", "", 0, 1'800'000'000 + 3600},
        package);
    flow = makeFlow(testing::feedClient(*feed, key, "linux", "1.3.0", wallAt));
  }
  void TearDown() override {
    // The flow goes first: its destructor stops and joins a task that may still be using the feed
    // and the folder.
    flow.reset();
    feed.reset();
    scratch.reset();
  }

  std::unique_ptr<updateFlow> makeFlow(Client c) {
    // The flow reads the fixture's now through this pointer, so a test moves time by assigning it.
    // The constructor already reads it, which puts the first automatic check 18 seconds after that
    // value.
    auto f = std::make_unique<updateFlow>(std::move(c), *this, [this] { return now; });
    f->dataHome = dir / "data";
    // Replaces the start of a real program. The path is recorded before the failure is returned,
    // so a failed start also counts as one launch.
    f->launch = [this](const fs::path& app) -> result<void> {
      launched.push_back(app);
      if (launchFails) return error{"no such program", {}, {}};
      return {};
    };
    return f;
  }
  // The app's side, recorded; alerts answered from answers, else with their last button.
  int alert(const std::string& t, const std::string& m, const std::vector<std::string>& b) override {
    alerts.push_back({t, m, b});
    // The last button is the only one or the one that cancels, so an unscripted question changes
    // nothing.
    if (answers.empty()) return static_cast<int>(b.size()) - 1;
    int a = answers.front();
    answers.pop_front();
    // Runs after the button is chosen but before the flow sees it, which lets a test change the
    // app's state while a question is open.
    if (afterAnswer) afterAnswer();
    return a;
  }
  void say(const std::string& s) override { said.push_back(s); }
  void setLabel(const std::string& s) override { labels.push_back(s); }
  bool filesBusy() override { return transfers; }
  void shutdown() override { ++shutdowns; }
  void publish(const Release& r) { testing::publish(*feed, key, r); }
  // Ticks until the running check or download has reported.
  void settle() {
    // A tick that takes the check's result can start the download in the same call and leave busy
    // set, so one settle covers both.
    ASSERT_TRUE(eventually([this] {
      updateTick(*flow);
      return !flow->busy;
    }));
  }
  int checks() const { return feed->hits(feedPath + "latest"); }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const auto& a : alerts) m.push_back(a.message);
    return m;
  }

  std::optional<tempFolder> scratch;
  fs::path dir;
  testing::signingKey key;
  std::unique_ptr<testing::testFeed> feed;
  std::string package;
  Release release;
  clock::time_point now = clock::now();
  std::unique_ptr<updateFlow> flow;

  std::vector<shown> alerts;
  std::deque<int> answers;
  std::function<void()> afterAnswer;
  std::vector<std::string> said, labels;
  std::vector<fs::path> launched;
  bool transfers = false, launchFails = false;
  int shutdowns = 0;
};

TEST_F(Flow, AutomaticChecks18SecondsAfterStartThenDaily) {
  auto start = now;
  now = start + 17s;
  updateTick(*flow);
  EXPECT_FALSE(flow->busy);
  // The flow compares with a strict greater-than, so at exactly 18 seconds nothing would be due
  // yet; the extra millisecond makes it so.
  now = start + 18s + 1ms;
  updateTick(*flow);
  EXPECT_TRUE(flow->busy);
  EXPECT_EQ(labels, std::vector<std::string>{"正在检查更新…"});
  settle();
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(labels.back(), "发现新版本 1.4.0");
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(said, std::vector<std::string>{"发现新版本 1.4.0"});

  // The same version found again is not announced again.
  now = start + 18s + 1ms + 24h;
  // The next check is counted from when the last one started, at 18 s + 1 ms. Exactly 24 hours
  // after that is still too early; one millisecond later it runs.
  updateTick(*flow);
  EXPECT_FALSE(flow->busy);
  now += 1ms;
  updateTick(*flow);
  settle();
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(said.size(), 1u);

  // A newer one is.
  Release next = release;
  next.Version = "1.5.0";
  publish(next);
  now += 24h + 1ms;
  updateTick(*flow);
  settle();
  EXPECT_EQ(said, (std::vector<std::string>{"发现新版本 1.4.0", "发现新版本 1.5.0"}));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Flow, ManualRequestDuringAnAutomaticCheckGetsTheAnswer) {
  now += 19s;
  updateTick(*flow);
  ASSERT_TRUE(flow->busy);
  checkUpdate(*flow, true);  // only remembered
  // The running check's result is now reported as manual. No answer is scripted, so the question
  // gets its last button, index 1, which cancels.
  settle();
  EXPECT_EQ(checks(), 1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "青岚 1.3.0");
  EXPECT_EQ(alerts[0].message, "发现新版本 1.4.0\n\nFaster pastes.\n\n下载并验证新版？旧版将保留。");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"下载更新", "取消"}));
  EXPECT_TRUE(said.empty());
  EXPECT_FALSE(fs::exists(dir / "data"));  // cancelled: nothing downloaded
}

TEST_F(Flow, APackagedInstallIsToldWhereTheNewVersionComesFromAndDownloadsNothing) {
  flow->packaged = true;
  answers = {0, 0};  // would take "下载更新" and "重启升级" if they were offered
  checkUpdate(*flow, true);
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "青岚 1.3.0");
  EXPECT_EQ(alerts[0].message,
            "发现新版本 1.4.0\n\nFaster pastes.\n\n青岚由软件包管理器安装，请用它安装新版本。");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"知道了"});
  EXPECT_EQ(labels.back(), "发现新版本 1.4.0");
  EXPECT_FALSE(flow->busy);
  EXPECT_EQ(feed->hits(feedPath + release.SHA256), 0);
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(shutdowns, 0);

  // An automatic check announces the version on the status line as for any install.
  now += 24h + 1ms;
  // The manual check moved the next automatic one to 24 hours later, and it left announcedVersion
  // alone, so this find is still news for the status line.
  updateTick(*flow);
  settle();
  EXPECT_EQ(said, std::vector<std::string>{"发现新版本 1.4.0"});
  EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(Flow, ManualOutcomesAndSilentAutomaticOnes) {
  Client unconfigured = flow->client;
  unconfigured.Origin.clear();
  struct {
    const char* name;
    std::function<void(Flow&)> arrange;
    std::string manualMessage;
  } cases[] = {
      {"no release",
       [](Flow& t) {
         t.feed->route(feedPath + "latest", {204, ""});
       },
       "暂无可用更新。"},
      {"the installed version", [](Flow& t) { t.flow->client.Current = "1.4.0"; }, "暂无可用更新。"},
      {"a refused statement",
       [](Flow& t) {
         t.feed->route(feedPath + "latest", {500, ""});
       },
       "无法获取或验证更新，已保留当前版本。"},
      {"an unconfigured build", [&](Flow& t) { t.flow = t.makeFlow(unconfigured); },
       "此构建未配置更新服务。"},
  };
  for (const auto& c : cases) {
    for (bool manual : {true, false}) {
      SetUp();
      alerts.clear(), said.clear(), labels.clear();
      c.arrange(*this);
      checkUpdate(*flow, manual);
      settle();
      if (manual) {
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].message, c.manualMessage) << c.name;
        EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"知道了"}) << c.name;
      } else {
        EXPECT_TRUE(alerts.empty()) << c.name;
      }
      EXPECT_TRUE(said.empty()) << c.name;
      // updateTick puts the plain title back before it looks at the result, and only a found
      // release changes it again.
      EXPECT_EQ(labels.back(), "检查更新…") << c.name;
      EXPECT_EQ(shutdowns, 0);
    }
  }
}

TEST_F(Flow, DownloadVerifyAndRestart) {
  answers = {0, 0};  // "下载更新", then "重启升级"
  checkUpdate(*flow, true);
  settle();  // the check, then the download it starts
  // Three labels for each job: at work, the plain title once the result is taken, then the version
  // found. The download's result carries the release too, so the version appears twice.
  EXPECT_EQ(labels, (std::vector<std::string>{"正在检查更新…", "检查更新…", "发现新版本 1.4.0",
                                              "正在下载并验证更新…", "检查更新…", "发现新版本 1.4.0"}));
  ASSERT_EQ(alerts.size(), 2u) << (alerts.empty() ? "" : alerts.back().message);
  EXPECT_EQ(alerts[1].title, "青岚 1.4.0");
  EXPECT_EQ(alerts[1].message, "更新已验证。退出青岚并打开新版？");
  EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"重启升级", "取消"}));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], flow->preparedPath);
  // The app is versions/1.4.0/, then the folder with the random name, then Ferrow/Ferrow, so three
  // parents up is the version's folder.
  EXPECT_EQ(launched[0].parent_path().parent_path().parent_path(),
            dir / "data" / "Ferrow" / "versions" / "1.4.0");
  EXPECT_TRUE(fs::is_regular_file(launched[0]));
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(flow->preparedVersion, "1.4.0");

  // Declined at first, a later manual check of the same version goes straight to the restart.
  answers = {0};
  checkUpdate(*flow, true);
  settle();
  EXPECT_EQ(alerts.back().message, "更新已验证。退出青岚并打开新版？");
  // Still one package request: the version matches preparedVersion and the path is set, so the
  // stored copy is used again and the single scripted answer goes to the restart question.
  EXPECT_EQ(feed->hits(feedPath + release.SHA256), 1);
  EXPECT_EQ(launched.size(), 2u);
}

TEST_F(Flow, RestartRefusedWhileFilesMoveOrWhenTheCopyWillNotStart) {
  answers = {0, 1};  // download, then decline the restart
  checkUpdate(*flow, true);
  settle();
  // Declining keeps the prepared copy, so the cases can call activateUpdate directly. None of them
  // shuts the app down or forgets the path, so one flow serves them all.
  ASSERT_FALSE(flow->preparedPath.empty());
  struct {
    const char* name;
    bool busyBefore, busyAfterAnswer, launchFails;
    std::vector<std::string> want;
  } cases[] = {
      {"a transfer running", true, false, false, {"请在文件传输结束后再升级。"}},
      {"a transfer starting during the question",
       false,
       true,
       false,
       {"更新已验证。退出青岚并打开新版？", "请在文件传输结束后再升级。"}},
      {"the new copy does not start",
       false,
       false,
       true,
       {"更新已验证。退出青岚并打开新版？", "无法获取或验证更新，已保留当前版本。"}},
  };
  for (const auto& c : cases) {
    alerts.clear(), launched.clear();
    transfers = c.busyBefore;
    launchFails = c.launchFails;
    // Only reached when the question is asked. It makes the second look at filesBusy differ from
    // the first, as when a transfer starts while the alert is open.
    afterAnswer = [this, &c] { transfers = transfers || c.busyAfterAnswer; };
    answers = {0, 0};
    activateUpdate(*flow);
    EXPECT_EQ(messages(), c.want) << c.name;
    EXPECT_EQ(launched.size(), c.launchFails ? 1u : 0u) << c.name;
    EXPECT_EQ(shutdowns, 0) << c.name;
  }
}

TEST_F(Flow, FailedDownloadLeavesNothingAndSaysSo) {
  std::string other = package;
  // The length is unchanged, so the package is refused for its digest and not its size.
  other[10] ^= 1;
  feed->route(feedPath + release.SHA256, {200, other});
  answers = {0};
  checkUpdate(*flow, true);
  settle();
  EXPECT_EQ(messages().back(), "无法获取或验证更新，已保留当前版本。");
  // Not even the version's folder stays.
  EXPECT_FALSE(fs::exists(dir / "data" / "Ferrow" / "versions" / "1.4.0"));
  EXPECT_TRUE(flow->preparedPath.empty());
  EXPECT_TRUE(launched.empty());
}

TEST_F(Flow, VersionsFolderFollowsTheDataHome) {
  flow->dataHome.clear();
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(*versionsFolder(*flow, "1.4.0"), fs::path("/home/someone/.local/share/Ferrow/versions/1.4.0"));
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(*versionsFolder(*flow, "1.4.0"), fs::path("/data/Ferrow/versions/1.4.0"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable giving an absolute path there is no place to fall back on, so it is an
  // error rather than a relative folder.
  EXPECT_FALSE(versionsFolder(*flow, "1.4.0"));
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace ferrow
