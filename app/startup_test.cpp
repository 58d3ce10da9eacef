// The start up to the app's records, on the scripted desktop: what the user is told when a file of
// the settings folder cannot be used, and how the sync code is found or asked for.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/app_testkit.h"
#include "app/codefile.h"
#include "base/files.h"
#include "base/testkit.h"
#include "core/locale.h"
#include "direct/identity/trust.h"
#include "files/staging/staging.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Replaces the whole content. Binary mode keeps line ends as given, which the cases with "\r\n"
// around the code depend on.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// One start: its own folder, desktop and code dialog.
struct startBed {
  tempFolder scratch;
  fs::path base = scratch.path();
  // Built from base, which is built from scratch: the members have to stay in this order.
  fs::path folder = base / "Quelmo";
  scriptedDesktop desk;
  std::vector<std::string> proposals;  // what the code dialog showed, in order
  std::vector<std::string> entries;    // what the user enters, in order; none left: cancel
  // Its functions hold a pointer to this bed, so a bed is made in place and not copied or moved.
  startOptions o;

  startBed() {
    o.systemTag = "zh-CN";
    // Reads the member when the start runs, so a test may point folder elsewhere after the bed is
    // made.
    o.folder = [this] { return makeFolder(folder); };
    o.askCode = [this](const std::string& proposal) {
      proposals.push_back(proposal);
      // An empty code is what the dialog gives on cancel, so a test that runs out of entries ends
      // the start instead of looping.
      if (entries.empty()) return std::string();
      std::string e = entries.front();
      entries.erase(entries.begin());
      return e;
    };
    fs::create_directories(folder);
  }

  // The exit status, or -1 when the start went through.
  int start() {
    // Runs openStart alone; no instance is made. -1 cannot be mixed up with the statuses openStart
    // gives, 0 and 1.
    auto r = openStart(desk, o);
    if (auto* rc = std::get_if<int>(&r)) return *rc;
    // Kept in the bed together with the running lock inside it, until the bed goes.
    started.emplace(std::move(std::get<startFiles>(r)));
    return -1;
  }
  std::optional<startFiles> started;
};

// Tests with one start use the fixture's own bed; those with a table make a fresh bed per row, so
// that no file, alert or lock carries over.
struct startFixture : testing::Test, startBed {};

// Each row damages one thing in a fresh bed, and the start has to end with status 1 after exactly
// one alert that names the file and the cause.
TEST_F(startFixture, unusableFilesAreNamedWithTheirCause) {
  struct failCase {
    const char* what;
    std::function<void(startBed&)> damage;
    std::string title;
    // Pieces that must all occur in the message; its full wording is left open.
    std::vector<std::string> inMessage;
  };
  const std::string cannotStart = "青岚无法启动";
  const std::string noSettings = "设置无法读取，同步已停用";
  // A plain blocking open of a FIFO waits for its other end, so the FIFO rows come to an end only
  // if the start notices the file's type without such a wait.
  const std::vector<failCase> cases = {
      {"settings folder is a file",
       [](startBed& f) {
         // The bed has already made the folder; it must go before a file can take its name.
         fs::remove(f.folder);
         put(f.folder, "");
       },
       cannotStart,
       {"设置文件夹", "Quelmo", "不是文件夹"}},
      {"a file where the folder's parent should be",
       [](startBed& f) {
         fs::remove(f.folder);
         put(f.base / "file", "");
         // The path now runs through a regular file, so the folder can be neither found nor made
         // there.
         f.folder = f.base / "file" / "Quelmo";
       },
       cannotStart,
       {"设置文件夹", "不是文件夹"}},
      {"running is a folder",
       [](startBed& f) { fs::create_directory(f.folder / runningFile); },
       cannotStart,
       {"running", "是文件夹，不是文件"}},
      {"running is a FIFO",
       [](startBed& f) { ASSERT_EQ(::mkfifo((f.folder / runningFile).c_str(), 0600), 0); },
       cannotStart,
       {"running", "不是普通文件"}},
      {"desktop.json is a folder",
       [](startBed& f) { fs::create_directory(f.folder / desktopFile); },
       noSettings,
       {"desktop.json", "是文件夹，不是文件", "青岚将退出"}},
      {"desktop.json is a FIFO",
       [](startBed& f) { ASSERT_EQ(::mkfifo((f.folder / desktopFile).c_str(), 0600), 0); },
       noSettings,
       {"desktop.json", "不是普通文件", "青岚将退出"}},
      {"desktop.json nests too deep",
       [](startBed& f) {
         // The opening text is 11 bytes, so the file has exactly the size limit: it passes as to
         // size and fails on its content. The next row is one byte over the limit and fails on
         // size.
         put(f.folder / desktopFile, "{\"Devices\":" + std::string(desktopFileLimit - 11, '['));
       },
       noSettings,
       {"desktop.json", "内容已损坏", "青岚将退出"}},
      {"desktop.json too large",
       [](startBed& f) { put(f.folder / desktopFile, std::string(desktopFileLimit + 1, ' ')); },
       noSettings,
       {"desktop.json", "文件过大"}},
  };
  for (const auto& k : cases) {
    startBed f;
    k.damage(f);
    // The answer is set before the start, because the alert is answered while openStart runs.
    f.desk.answerAlert(0);
    EXPECT_EQ(f.start(), 1) << k.what;
    ASSERT_EQ(f.desk.alerts.size(), 1u) << k.what;
    EXPECT_EQ(f.desk.alerts[0].title, k.title) << k.what;
    for (const auto& part : k.inMessage)
      EXPECT_NE(f.desk.alerts[0].message.find(part), std::string::npos)
          << k.what << ": " << f.desk.alerts[0].message;
    // The message must give the actual cause, not say that something could not be created.
    EXPECT_EQ(f.desk.alerts[0].message.find("无法创建"), std::string::npos) << k.what;
  }
}

TEST_F(startFixture, anotherUsersFolderIsRefused) {
  // Only root may give a folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  desk.answerAlert(0);
  EXPECT_EQ(start(), 1);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_NE(desk.alerts[0].message.find("属于另一个用户"), std::string::npos) << desk.alerts[0].message;
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The start refuses the folder without taking it back for this user.
  EXPECT_EQ(st.st_uid, 65534u) << "left as it was";
}

TEST_F(startFixture, secondCopyIsToldOrQuitsSilentlyInTheBackground) {
  // The test plays the running copy. Both locks are held in one process, so runningLock has to
  // shut out a second opening there too, not just another process.
  auto first = runningLock::open(folder);
  ASSERT_TRUE(first && first->tryLock());
  desk.answerAlert(0);
  // Status 0: a second copy is no failure. whileRunning is not set, so the alert is what the user
  // gets.
  EXPECT_EQ(start(), 0);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, "青岚已在运行");
  o.first = "--background";
  EXPECT_EQ(start(), 0);
  // Still the one alert of the first start: the background one added nothing.
  EXPECT_EQ(desk.alerts.size(), 1u);
  EXPECT_TRUE(desk.notifications.empty());
}

// Covers the states of the code file against a start with and without a window: what is proposed,
// which alert or notification comes, the exit status and what the file holds afterwards.
TEST_F(startFixture, syncCodeIsReadOrAskedFor) {
  struct codeCase {
    const char* what;
    std::optional<std::string> file;  // nullopt: none
    bool background;
    // One answer per expected alert; their number is also the number of alerts checked for.
    std::vector<int> alertAnswers;
    std::vector<std::string> entries;
    int status;              // -1: started
    std::string proposal;    // "random": any four digits; empty: not asked
    std::string alertTitle;  // of the first alert, if any
    // nullopt where no file may exist afterwards.
    std::optional<std::string> fileAfter;
  };
  // For example "1234\n" with a window: no alert, 1234 is proposed, and once entered the file
  // holds it without the line feed. The same file in the background is left as it is and the start
  // ends with status 1.
  const std::vector<codeCase> cases = {
      {"valid", "0420", false, {}, {}, -1, "", "", "0420"},
      {"first start", std::nullopt, false, {}, {"5555"}, -1, "random", "", "5555"},
      {"cancelled first start", std::nullopt, false, {}, {}, 0, "random", "", std::nullopt},
      {"background before the first start", std::nullopt, true, {}, {}, 0, "", "", std::nullopt},
      {"digits with a line feed", "1234\n", false, {}, {"1234"}, -1, "1234", "", "1234"},
      {"digits with spaces", " 0815 \r\n", false, {}, {"0815"}, -1, "0815", "", "0815"},
      {"damaged, user enters a code",
       "12a4",
       false,
       {0},
       {"7777"},
       -1,
       "random",
       "配对码文件无法使用",
       "7777"},
      {"damaged, user quits", "12a4", false, {1}, {}, 0, "", "配对码文件无法使用", "12a4"},
      {"damaged in the background", "12a4", true, {}, {}, 1, "", "", "12a4"},
      {"spaced in the background", "1234\n", true, {}, {}, 1, "", "", "1234\n"},
  };
  for (const auto& k : cases) {
    startBed f;
    if (k.file) put(f.folder / codeFile, *k.file);
    f.o.first = k.background ? "--background" : "";
    for (int a : k.alertAnswers) f.desk.answerAlert(a);
    f.entries = k.entries;
    EXPECT_EQ(f.start(), k.status) << k.what;
    // Where the start goes through, the code it runs with is the one now in the file.
    if (k.status == -1) EXPECT_EQ(f.started->code, *k.fileAfter) << k.what;
    // A random proposal cannot be foreseen, so it is checked for being asked once and being a
    // valid code.
    if (k.proposal.empty())
      EXPECT_TRUE(f.proposals.empty()) << k.what;
    else if (k.proposal == "random")
      EXPECT_TRUE(f.proposals.size() == 1 && validCode(f.proposals[0])) << k.what;
    else
      EXPECT_EQ(f.proposals, std::vector<std::string>{k.proposal}) << k.what;
    EXPECT_EQ(f.desk.alerts.size(), k.alertAnswers.size()) << k.what;
    if (!k.alertTitle.empty() && !f.desk.alerts.empty()) {
      EXPECT_EQ(f.desk.alerts[0].title, k.alertTitle) << k.what;
      EXPECT_NE(f.desk.alerts[0].message.find((f.folder / codeFile).string()), std::string::npos) << k.what;
      EXPECT_NE(f.desk.alerts[0].message.find("内容不是 4 位数字"), std::string::npos) << k.what;
    }
    // A background start that cannot use the file says so instead of ending silently.
    EXPECT_EQ(f.desk.notifications.size(), k.background && k.file ? 1u : 0u) << k.what;
    // A file that cannot be read counts as none, which stands for the rows without a code file.
    auto after = readFile(f.folder / codeFile);
    EXPECT_EQ(after ? std::optional<std::string>(*after) : std::nullopt, k.fileAfter) << k.what;
  }
}

TEST_F(startFixture, settingsReadRunsBeforeTheCodeIsAskedFor) {
  std::vector<std::string> steps;
  // Nobody holds the lock, so the first try gets it and the start does not pause.
  o.first = "--upgraded";
  o.settingsRead = [&](bool upgraded) { steps.push_back(upgraded ? "settings, upgraded" : "settings"); };
  o.askCode = [&](const std::string&) {
    steps.push_back("code");
    // Cancels the dialog: the start ends with 0, yet settingsRead has already run.
    return std::string();
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"settings, upgraded", "code"}));
}

TEST_F(startFixture, unreadableCodeFileIsNamedWithItsCause) {
  // A folder in the file's place makes the code unreadable rather than damaged, so the alert must
  // carry the cause and not speak of missing digits.
  fs::create_directory(folder / codeFile);
  // The second button quits, and the folder must still be there afterwards.
  desk.answerAlert(1);
  EXPECT_EQ(start(), 0);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_NE(desk.alerts[0].message.find("是文件夹，不是文件"), std::string::npos) << desk.alerts[0].message;
  EXPECT_TRUE(fs::is_directory(folder / codeFile));
}

// The trust store belongs to 4321 while the code file is damaged, so every row begins with the
// damaged-file alert and then a dialog that proposes 4321.
TEST_F(startFixture, pairingsOfTheOldCodeAreKeptUnlessTheUserConfirmsANewOne) {
  const std::string key(64, 'A');
  // Two lines follow the group line, hence the 2 computers the confirmation speaks of.
  put(folder / trustFile, groupLine("4321") + "\n" + key + " 192.168.1.20\n" + std::string(64, 'B') + " -\n");
  put(folder / codeFile, "43x1");
  struct confirmCase {
    const char* what;
    std::vector<std::string> entries;
    std::vector<int> answers;  // the damaged-file alert, then each confirmation
    std::vector<std::string> proposals;
    // nullopt where the damaged file stays: readCode then gives an empty code.
    std::optional<std::string> written;
  };
  // Second row, step by step: answer 0 opens the dialog with 4321, 1111 is entered, answer 1
  // declines it, the dialog returns with 1111, and 4321 is entered and saved without a further
  // question. In the last row no entry is left at that point, so the start is cancelled and
  // nothing is written.
  const std::vector<confirmCase> cases = {
      {"the old code, proposed, is taken", {"4321"}, {0}, {"4321"}, "4321"},
      {"a new code, then back to the old", {"1111", "4321"}, {0, 1}, {"4321", "1111"}, "4321"},
      {"a new code, confirmed", {"1111"}, {0, 0}, {"4321"}, "1111"},
      {"a new code, then cancelled", {"1111"}, {0, 1}, {"4321", "1111"}, std::nullopt},
  };
  for (const auto& k : cases) {
    startBed f;
    // The fixture's folder is the template; each row works on its own copy, since a start may
    // rewrite the code file.
    fs::copy(folder, f.folder, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    for (int a : k.answers) f.desk.answerAlert(a);
    f.entries = k.entries;
    f.start();
    EXPECT_EQ(f.proposals, k.proposals) << k.what;
    ASSERT_EQ(f.desk.alerts.size(), k.answers.size()) << k.what;
    // From 1, as alert 0 is the one about the damaged file.
    for (std::size_t i = 1; i < f.desk.alerts.size(); ++i) {
      EXPECT_EQ(f.desk.alerts[i].title, "已配对的电脑需要重新配对") << k.what;
      EXPECT_NE(f.desk.alerts[i].message.find("已有 2 台电脑"), std::string::npos) << k.what;
    }
    EXPECT_EQ(readCode(f.folder), k.written.value_or("")) << k.what;
    // The trust store itself is left for the next pairing to rewrite.
    EXPECT_EQ(readFile(f.folder / trustFile)->substr(0, 64), groupLine("4321")) << k.what;
  }
}

// What an earlier run left half received is gone before anything of the instance runs, and the
// instance opens with the files it was started with.
TEST_F(startFixture, theOpenedInstanceRecoversStagingAndTakesItsFiles) {
  // With a valid code on file the start asks nothing, so neither entries nor alert answers are
  // needed.
  ASSERT_TRUE(writeCode(folder, "0420"));
  desktopSettings paused;
  paused.Paused = true;
  ASSERT_TRUE(save(paused, folder));
  partialRecords earlier;
  // Stands for the earlier run: the records are tied to the folder before a partial is tracked in
  // them.
  recoverStaging(earlier, folder);
  // Lies outside the settings folder, the one place openInstance is given, so the later run has to
  // learn of it from the tracked record.
  const fs::path staging = base / "Downloads" / (std::string(stagingPrefix) + "left");
  fs::create_directories(staging);
  ASSERT_TRUE(trackPartial(earlier, staging));
  // Makes a clipboard change before the start, which the last check expects to be counted as seen.
  desk.copyText("copied before the start");
  ASSERT_EQ(start(), -1);

  controller c(desk, folder, started->code);
  // The route's facts in the order of routeFacts: the route, what background sync needs (nothing
  // here), the notes.
  openInstance(c, *started, {"X11", "", {"a note"}});
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(c.partials.folder, folder / partialFolderName);
  // The flag and the published settings are set separately, so both are checked.
  EXPECT_TRUE(c.paused.load());
  EXPECT_TRUE(c.settings.get()->Paused);
  EXPECT_EQ(c.code, "0420");
  // A code file and saved settings do not by themselves end the first start.
  EXPECT_TRUE(c.firstStartGuide);
  EXPECT_EQ(c.clipboardRoute, "X11");
  EXPECT_EQ(c.displayNotes, std::vector<std::string>{"a note"});
  EXPECT_EQ(c.clipboard.board.lastChange, desk.changeCount());
}

}  // namespace
}  // namespace ferrow
