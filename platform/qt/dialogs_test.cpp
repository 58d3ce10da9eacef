// The alert and the open panel, driven under Qt's offscreen platform as a user would.
#include "platform/qt/dialogs.h"

#include "core/locale.h"
#include "platform/qt/look.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace ferrow {
namespace {

// Runs act on the modal dialog once it is up and ready (ready may wait for a folder to load).
void whenShown(std::function<void(QWidget*)> act, std::function<bool(QWidget*)> ready = {}) {
  // The timer has no parent and ends itself: it ticks in the event loop that the dialog's exec
  // runs, and is gone once act has had its turn.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act, ready] {
    QWidget* w = QApplication::activeModalWidget();
    // Keeps polling, every 10 ms, until a modal dialog is up and ready agrees.
    if (!w || (ready && !ready(w))) return;
    // Stopped before act, so events handled inside act cannot run it twice. Deletion is deferred
    // because this very slot is still running on the timer's signal.
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start(10);
}

QPushButton* button(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  // A recorded failure instead of an ASSERT, which cannot be used in a function that returns a
  // value.
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

TEST(alertDialog, answersTheButtonFieldAndPopUp) {
  struct testCase {
    alertRequest request;
    std::function<void(QWidget*)> user;
    alertAnswer expected;
  };
  // The expected answer is button index, field text and pop-up index, with an empty text and -1
  // where the alert has no such control.
  const testCase cases[] = {
      {{"青岚  ·  4 位配对码", "…", {"保存", "取消"}, textField{"1234", ""}, {}},
       [](QWidget* w) {
         auto* field = w->findChild<QLineEdit*>();
         EXPECT_EQ(w->focusWidget(), field);
         field->setText("5678");
         button(w, "保存")->click();
       },
       {0, "5678", -1}},
      {{"语言", "", {"完成", "取消"}, {}, popUpList{{"跟随系统", "English", "Deutsch"}, 1}},
       [](QWidget* w) {
         auto* popUp = w->findChild<QComboBox*>();
         EXPECT_EQ(popUp->currentIndex(), 1);
         popUp->setCurrentIndex(2);
         QTest::keyClick(w, Qt::Key_Return);  // the first button is the default
       },
       {0, "", 2}},
      // Escape is the cancel button wherever it stands, never the last button.
      {{"历史", "", {"来源", "取消", "清空历史"}, {}, {}},
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
       {1, "", -1}},
      {{"知道了", "", {"知道了"}, {}, {}},
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
       {0, "", -1}},
      // Without a cancel button Escape does nothing.
      {{"配对", "", {"配对", "断开连接"}, {}, {}},
       [](QWidget* w) {
         QTest::keyClick(w, Qt::Key_Escape);
         // Still being visible shows that reject did nothing. The click after it is needed as
         // well, or exec would never return.
         EXPECT_TRUE(w->isVisible());
         button(w, "断开连接")->click();
       },
       {1, "", -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.title);
    // Must be set up first, since alertDialog blocks until the dialog closes.
    whenShown(c.user);
    auto answer = alertDialog(c.request);
    EXPECT_EQ(answer.button, c.expected.button);
    EXPECT_EQ(answer.text, c.expected.text);
    EXPECT_EQ(answer.selected, c.expected.selected);
  }
}

// An alert is as wide as its texts need: a path or a word is never broken, short texts stay on one
// line, long sentences wrap at a readable width, and a row of buttons too long for it takes two.
TEST(alertDialog, sizesItselfToItsTexts) {
  const std::string path = "/home/benutzer/Downloads/Ferrow/Sehr-langer-Ordnername-der-nicht-umbricht";
  const std::string sentence =
      "Der Empfangsordner ist schreibgeschützt. Wählen Sie in den Empfangseinstellungen einen anderen "
      "Ordner, oder geben Sie diesem Ordner Schreibrechte, und senden Sie die Dateien dann noch einmal.";
  struct {
    const char* name;
    alertRequest request;
    bool oneLine;  // the message fits on one line
  } cases[] = {
      {"path", {"Ordner nicht beschreibbar", path + "\nder Datenträger ist schreibgeschützt", {"OK"}}, true},
      {"short", {"Keine Verbindung", "Keine Verbindung", {"OK"}}, true},
      {"sentence", {"Empfangen", sentence, {"OK", "Abbrechen"}}, false},
      {"many buttons",
       {"Fernzugriff",
        "Netzwerke erkannt.",
        {"Geräte und Übertragungen", "Offizielle Downloads", "Integriertes Tailscale",
         "Gerät nicht gefunden?", "Aktualisieren", "Abbrechen"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    whenShown([&](QWidget* w) {
      int rightmost = 0;
      for (auto* l : w->findChildren<QLabel*>()) {
        if (!l->wordWrap()) continue;
        QFontMetrics fm(l->font());
        EXPECT_GE(l->width(), widestUnbreakable(fm, l->text())) << l->text().toStdString();
        EXPECT_LE(l->height(), l->heightForWidth(l->width()));
        int lines = static_cast<int>(l->text().count(QLatin1Char('\n'))) + 1;
        if (l->text().toStdString() == c.request.message)
          EXPECT_EQ(l->heightForWidth(l->width()) < (lines + 1) * fm.lineSpacing(), c.oneLine);
      }
      for (auto* b : w->findChildren<QPushButton*>()) {
        EXPECT_TRUE(w->rect().contains(b->geometry())) << b->text().toStdString();
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 24) << b->text().toStdString();
        rightmost = std::max(rightmost, b->geometry().right());
      }
      EXPECT_LE(w->width(), 700) << "a readable width, buttons in rows";
      button(w, QString::fromStdString(c.request.buttons[0]))->click();
    });
    EXPECT_EQ(alertDialog(c.request).button, 0);
  }
}

// The folder's entries are listed (the dialog loads them in the background).
bool listed(QWidget* w, int entries) {
  auto* list = w->findChild<QAbstractItemView*>("listView");
  // Counts only the direct children of the folder on show, so the test's folder is ready at 2:
  // a.txt and sub.
  return list && list->model()->rowCount(list->rootIndex()) == entries;
}

// The file dialog is Qt's own: its texts follow the app's language, not Qt's English.
TEST(openPanelDialog, speaksTheAppsLanguage) {
  struct {
    int language;
    bool english;
  } cases[] = {{5, false}, {0, false}, {2, true}};
  for (const auto& c : cases) {
    setLanguage(c.language);
    QString lookIn;
    whenShown([&](QWidget* w) {
      if (auto* l = w->findChild<QLabel*>("lookInLabel")) lookIn = l->text();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    openPanelDialog({false, true, false, false, "", "", QDir::tempPath().toStdString()});
    EXPECT_FALSE(lookIn.isEmpty());
    EXPECT_EQ(lookIn == QStringLiteral("Look in:"), c.english) << c.language << " " << lookIn.toStdString();
  }
  setLanguage(0);
}

TEST(openPanelDialog, choosesFilesAndFoldersTogether) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  QFile file(dir.filePath("a.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  std::string root = dir.path().toStdString();

  // Files, folders and several items together put openPanelDialog on its mixed path, where the
  // confirm button returns the list's selection.
  openOptions mixed{true, true, true, false, "供同组设备粘贴", "所选文件", root};
  whenShown(
      [](QWidget* w) {
        // Selecting comes first: the change of selection enables the confirm button, and click()
        // on a disabled button does nothing.
        w->findChild<QAbstractItemView*>("listView")->selectAll();
        button(w, "供同组设备粘贴")->click();
      },
      [](QWidget* w) { return listed(w, 2); });
  auto chosen = openPanelDialog(mixed);
  // The order of a selection is not part of the contract, so sort before comparing.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{root + "/a.txt", root + "/sub"}));

  // Folders alone: nothing is selected in the list, and confirming returns the folder the panel
  // was opened in.
  openOptions folder{false, true, false, true, "粘贴到这里", "", root + "/sub"};
  whenShown([](QWidget* w) { button(w, "粘贴到这里")->click(); });
  EXPECT_EQ(openPanelDialog(folder), std::vector<std::string>{root + "/sub"});

  whenShown([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_TRUE(openPanelDialog(mixed).empty());
}

}  // namespace
}  // namespace ferrow

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform when constructed. The last argument 0
  // keeps a platform already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
