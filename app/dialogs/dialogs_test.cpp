// The app's dialogs driven as a user would, under Qt's offscreen platform.
#include "app/dialogs/dialogs.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <map>

#include <signal.h>
#include <sys/resource.h>

#include "app/app_testkit.h"
#include "base/files.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// Compares the whole label and returns null when none matches. The shortcut box can carry a
// problem note after its title, so it has to be found by prefix instead.
QCheckBox* checkboxTitled(QDialog* d, const std::string& title) {
  for (auto* b : d->findChildren<QCheckBox*>())
    if (b->text().toStdString() == title) return b;
  return nullptr;
}

// The temporary configuration folder is static because XDG_CONFIG_HOME keeps pointing at it for
// all later tests in the process.
struct dialogFixture : testing::Test, testkit::scriptedApp {
  static void SetUpTestSuite() {
    testApp();
    // The login item must never be written into the real autostart folder.
    static tempFolder config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
};

TEST_F(dialogFixture, codeDialogAsksAgainUntilFourDigits) {
  // Answers take the dialogs in the order they show.
  std::string proposal, reopened, warning;
  auto first = onModal([&](QDialog* d) {
    auto* f = d->findChild<QLineEdit*>();
    proposal = f->text().toStdString();
    f->setText("12a4");
    pressButton(d, tr("开启同步"));
  });
  auto second = onModal([&](QDialog* alert) {
    warning = alert->windowTitle().toStdString();
    pressButton(alert, tr("知道了"));
  });
  auto third = onModal([&](QDialog* again) {
    reopened = again->findChild<QLineEdit*>()->text().toStdString();
    pressButton(again, tr("取消"));
  });
  // Blocks until the third dialog is cancelled, which is why the handlers are set up beforehand.
  // "12a4" fails validCode, the notice follows, and the form comes back with its first proposal.
  EXPECT_EQ(codeDialog(""), "");
  ASSERT_TRUE(third.fired());
  EXPECT_EQ(warning, tr("请输入 4 位数字"));
  EXPECT_TRUE(validCode(proposal));
  EXPECT_EQ(reopened, proposal);

  // A non-empty current code selects the form with the save button. The spaces are trimmed and the
  // leading zero survives, because the code is handled as text and not as a number.
  auto change = onModal([](QDialog* d) {
    d->findChild<QLineEdit*>()->setText(" 0420 ");
    pressButton(d, tr("保存"));
  });
  EXPECT_EQ(codeDialog("1111"), "0420");

  // The first start proposes what start-up found (the digits of a code file, the code of the
  // saved pairings).
  std::string shown;
  // Accepting without typing returns the proposal as given, so no random code replaced it.
  auto firstStart = onModal([&](QDialog* d) {
    shown = d->findChild<QLineEdit*>()->text().toStdString();
    pressButton(d, tr("开启同步"));
  });
  EXPECT_EQ(codeDialog("", "0815"), "0815");
  EXPECT_EQ(shown, "0815");
}

TEST_F(dialogFixture, preferencesSaveAndPublish) {
  auto answer = onModal([](QDialog* d) {
    checkboxTitled(d, tr("启用内存历史"))->setChecked(true);
    checkboxTitled(d, tr("双路传输（实验，局域网或 IP，两端开启）"))->setChecked(true);
    // The outer spaces must be gone from the saved value. The shortcut box is left alone and has
    // to stay off.
    d->findChild<QLineEdit*>()->setText("  org.example.Notes ");
    pressButton(d, tr("保存"));
  });
  preferences(c);
  ASSERT_TRUE(answer.fired());
  auto s = c.settings.get();
  EXPECT_TRUE(s->History);
  EXPECT_TRUE(s->Dual);
  EXPECT_FALSE(s->Shortcut);
  EXPECT_EQ(s->Excluded, "org.example.Notes");
  // Compares the file with the published settings, so a value that reached only one of them fails
  // the test.
  auto onDisk = readDesktop(folder);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, *s);
  EXPECT_EQ(c.status.statusLine(), tr("设置已保存"));
}

TEST_F(dialogFixture, preferencesSayWhyTheShortcutDoesNotWork) {
  // Without this, updateCopyKey reports "unsupported" even on a desktop that supports hot keys,
  // and the second case would fail.
  setupKey(c);
  settings([](auto& s) { s.Shortcut = true; });
  struct {
    bool supported;
    std::string note;
  } cases[] = {
      {false, tr("此桌面不支持全局快捷键，请使用窗口按钮")},
      {true, ""},
  };
  for (const auto& k : cases) {
    desk.hotKeysSupported = k.supported;
    // Registers afresh for each case, so the problem noted in the first must have vanished from
    // the label in the second.
    updateCopyKey(c);
    std::string shown;
    auto answer = onModal([&](QDialog* d) {
      for (auto* b : d->findChildren<QCheckBox*>())
        if (b->text().startsWith(QString::fromStdString(tr("下次仅本机")))) shown = b->text().toStdString();
      pressButton(d, tr("取消"));
    });
    preferences(c);
    ASSERT_TRUE(answer.fired());
    std::string title = tr("下次仅本机") + "  Ctrl+Alt+C → Ctrl+C";
    EXPECT_EQ(shown, k.note.empty() ? title : title + "\n" + k.note);
  }
}

// Every dialog of the app in every language: nothing cut off, whatever the length of its texts.
TEST_F(dialogFixture, textsFitInEveryLanguage) {
  settings([](auto& s) { s.History = true; });
  c.clipboard.history.add(*c.settings.get(), c.clipboard.now(), nullptr, clip{clipText, "copied text"}, 1);
  struct dialog {
    const char* name;
    int shows;  // dialogs it opens one after another
    std::function<void()> run;
  };
  const dialog dialogs[] = {
      {"first-start code", 1, [] { codeDialog(""); }},
      {"code", 1, [] { codeDialog("1234"); }},
      {"language", 1, [this] { pickLanguage(c); }},
      {"preferences", 1, [this] { preferences(c); }},
      {"history", 2, [this] { openHistory(c); }},
      {"history off", 1,
       [this] {
         settings([](auto& s) { s.History = false; });
         openHistory(c);
         settings([](auto& s) { s.History = true; });
       }},
  };
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    desk.hotKeysSupported = language % 2 == 0;  // the shortcut's note in half of them
    settings([](auto& s) { s.Shortcut = true; });
    updateCopyKey(c);
    for (const auto& d : dialogs) {
      int seen = 0;
      auto check = [&](QDialog* shown) {
        ++seen;
        for (const auto& fault : clippedTexts(shown))
          ADD_FAILURE() << languages[language].code << " " << d.name << ": " << fault;
        // Onwards to the next dialog of the flow, or out.
        if (seen < d.shows)
          pressButton(shown, tr("显示历史"));
        else
          shown->reject();
      };
      auto first = onModal(check);
      auto second = onModal(check);
      d.run();
      EXPECT_EQ(seen, d.shows) << d.name;
    }
  }
  setLanguage(0);
}

TEST_F(dialogFixture, preferencesThatCannotBeSavedChangeNothing) {
  // This subfolder is never created, so saving into it fails. The resulting alert goes through the
  // scripted desktop, not a Qt dialog, hence answerAlert.
  c.folder = folder / "missing";
  desk.answerAlert(0);
  auto answer = onModal([](QDialog* d) {
    checkboxTitled(d, tr("启用内存历史"))->setChecked(true);
    pressButton(d, tr("保存"));
  });
  preferences(c);
  ASSERT_EQ(desk.alerts.size(), 1u);
  EXPECT_EQ(desk.alerts[0].title, tr("设置未保存"));
  // The ticked box lived only in the dialog's copy, which was never published.
  EXPECT_FALSE(c.settings.get()->History);
}

TEST_F(dialogFixture, historyRestoresLocallyOnly) {
  settings([](auto& s) { s.History = true; });
  auto other = connect();
  auto nextText = [&] {
    for (;;) {
      std::string f = other.frame();
      if (testkit::kindOf(f) == kindText) return f.substr(17, f.size() - 17 - digestSize);
    }
  };

  // Each copy is read before the next: a newer copy leaves one still waiting to be sent unsent.
  desk.copyText("one");
  tick(c);
  EXPECT_EQ(nextText(), "one");
  desk.copyText("two");
  tick(c);
  EXPECT_EQ(nextText(), "two");

  std::vector<std::string> listed;
  auto sources = onModal([&](QDialog* d) { pressButton(d, tr("显示历史")); });
  auto pick = onModal([&](QDialog* list) {
    auto* box = list->findChild<QComboBox*>();
    for (int i = 0; i < box->count(); ++i) listed.push_back(box->itemText(i).toStdString());
    box->setCurrentIndex(1);
    pressButton(list, tr("恢复到本机"));
  });
  openHistory(c);
  ASSERT_TRUE(pick.fired());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].ends_with(tr("本机") + "  ·  two"));
  EXPECT_TRUE(listed[1].ends_with(tr("本机") + "  ·  one"));
  EXPECT_EQ(desk.dataForType(textType), "one");
  EXPECT_EQ(c.status.statusLine(), tr("已更新剪贴板"));

  // The restored entry stays here: the next content the other computer sees is a new copy.
  tick(c);
  desk.copyText("three");
  tick(c);
  EXPECT_EQ(nextText(), "three");
}

// With history off, the history item says so and turns it on in one step, or leaves it off.
TEST_F(dialogFixture, historyOffSaysSoAndOffersToTurnItOn) {
  for (bool turnOn : {false, true}) {
    SCOPED_TRACE(turnOn);
    std::string message;
    auto answer = onModal([&](QDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), tr("剪贴板历史"));
      for (auto* l : d->findChildren<QLabel*>()) message += l->text().toStdString();
      pressButton(d, turnOn ? tr("开启历史") : tr("取消"));
    });
    openHistory(c);
    ASSERT_TRUE(answer.fired());
    EXPECT_NE(message.find(tr("剪贴板历史已关闭。开启后，最近复制的内容会保留在本机内存中。")),
              std::string::npos);
    EXPECT_EQ(c.settings.get()->History, turnOn);
    auto saved = readDesktop(folder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->History, turnOn);
  }
}

// The choice is written for the next start and applied at once: the views make their texts again.
TEST_F(dialogFixture, languageChoiceIsWrittenAndAppliedAtOnce) {
  struct madeAgain : statusView {
    int times = 0;
    std::map<command, std::string> titles;
    void setTitle(const std::string&) override {}
    void setItemTitle(command item, const std::string& title) override { titles[item] = title; }
    void retranslate() override { ++times; }
  } view;
  c.view = &view;
  int before = chosenEntry();
  auto answer = onModal([](QDialog* d) {
    d->findChild<QComboBox*>()->setCurrentIndex(3);  // English, after "System default" and the two Chinese
    pressButton(d, tr("完成"));
  });
  pickLanguage(c);
  auto file = readFile(folder / "language");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "en");
  EXPECT_EQ(chosenEntry(), 3);
  EXPECT_EQ(std::string(languages[static_cast<std::size_t>(currentLanguage())].code), "en");
  EXPECT_EQ(view.times, 1);
  // The titles that follow the app's state, again, in the new language.
  EXPECT_EQ(view.titles[command::pause], "Pause sync");
  EXPECT_EQ(view.titles[command::localOnly], "Next copy local");
  c.view = nullptr;
  setChosenEntry(before);
  setLanguage(0);
}

TEST_F(dialogFixture, languageChoiceWritesOnlyAChangeAndKeepsTheOldFileOnFailure) {
  const std::string old = "de\n";  // as a user's editor saved it
  ASSERT_TRUE(desktopWrite(folder / "language", old));
  const int german = 6;  // "System default", then the languages in table order
  setChosenEntry(german);
  // What start-up left in the folder, and the language file.
  const auto entries = std::distance(std::filesystem::directory_iterator(folder), {});
  struct choiceCase {
    const char* what;
    int entry;
    bool writeFails;
  };
  for (const auto& k :
       std::vector<choiceCase>{{"the current entry", german, false}, {"English, failing", 3, true}}) {
    std::string error;
    auto answer = onModal([&](QDialog* d) {
      d->findChild<QComboBox*>()->setCurrentIndex(k.entry);
      pressButton(d, tr("完成"));
    });
    auto failed = onModal([&](QDialog* d) {
      error = d->windowTitle().toStdString();
      pressButton(d, tr("知道了"));
    });
    // A file-size limit of one byte makes the write fail, also for root.
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 1;
    if (k.writeFails) ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    pickLanguage(c);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(answer.fired()) << k.what;
    EXPECT_EQ(failed.fired(), k.writeFails) << k.what;
    if (k.writeFails) EXPECT_EQ(error, tr("语言偏好未保存。"));
    EXPECT_EQ(*readFile(folder / "language"), old) << k.what;
    EXPECT_EQ(chosenEntry(), german) << k.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), entries) << k.what;
  }
  setChosenEntry(0);
}

}  // namespace
}  // namespace ferrow
