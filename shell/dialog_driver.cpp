/*
 * Drives real Qt dialogs from widget tests. onModal() arms a repeating timer that fires inside the
 * dialog's own event loop, hands the first unanswered modal dialog to the test's function and then
 * stops; the armedAnswer it returns removes the timer and shares the flag that records the run.
 * clippedTexts() and pressButton() inspect or operate the widgets of a window that is already laid
 * out, typically from within such an answer.
 */
#include "shell/dialog_driver.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "platform/qt/look.h"

// LeakSanitizer's hook: fontconfig keeps the font patterns Qt asks for until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace ferrow {
namespace {
constexpr const char* answeredProperty = "ferrowAnswered";
}  // namespace

QApplication& testApp() {
  // QApplication keeps references to argc and argv for as long as it lives, so they are static.
  static int argc = 1;
  static char name[] = "ferrow-test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit Qt's own globals go first, and ~QApplication would then crash in
  // its clean-up routines.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

armedAnswer::~armedAnswer() {
  // The QPointer turns null if the application deleted the timer first, and deleting null does
  // nothing.
  delete timer_.data();
}

armedAnswer onModal(std::function<void(QDialog*)> answer) {
  // qApp has to exist before the timer takes it as its parent.
  testApp();
  auto* timer = new QTimer(qApp);
  auto fired = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fired, answer = std::move(answer)] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A dialog that another answer took is passed over and the timer keeps running, which lets
    // several armed answers wait for successive dialogs.
    if (!d || !d->isVisible() || d->property(answeredProperty).toBool()) return;
    timer->stop();
    // Marked before the answer runs, because the answer may enter an event loop in which another
    // armed timer fires on the same dialog.
    d->setProperty(answeredProperty, true);
    *fired = true;
    answer(d);
  });
  timer->start(5);
  return armedAnswer(timer, fired);
}

std::vector<std::string> clippedTexts(QWidget* window) {
  std::vector<std::string> out;
  auto describe = [](QWidget* w, const QString& text, QSize has, QSize needs) {
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" is " +
           std::to_string(has.width()) + "×" + std::to_string(has.height()) + ", needs " +
           std::to_string(needs.width()) + "×" + std::to_string(needs.height());
  };
  for (auto* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w))
      text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      text = b->text();
    else if (auto* c = qobject_cast<QComboBox*>(w))
      text = c->currentText();
    if (!text.isEmpty()) {
      QSize needs = w->minimumSizeHint();
      // For a wrapping text the hint's height belongs to another width, so the height needed at
      // the present width replaces it.
      if (w->hasHeightForWidth()) needs.setHeight(w->heightForWidth(w->width()));
      if (w->width() < needs.width() || w->height() < needs.height())
        out.push_back(describe(w, text, w->size(), needs));
      // Wrapping at its width must not break a word or a path.
      auto* l = qobject_cast<QLabel*>(w);
      if (l && l->wordWrap()) {
        int word = widestUnbreakable(QFontMetrics(l->font()), text);
        int room = l->contentsRect().width() - 2 * l->margin();
        if (room < word)
          out.push_back(describe(w, text, w->size(), QSize(word, needs.height())) + ", breaks a word");
      }
    }
    QWidget* p = w->parentWidget();
    auto* area = p ? qobject_cast<QAbstractScrollArea*>(p->parentWidget()) : nullptr;
    // A widget lying directly in a scroll area's viewport is exempt, since scrolling brings its
    // hidden part into view.
    if (p && !(area && area->viewport() == p) && !p->rect().contains(w->geometry())) {
      // QRect::right() is left + width - 1, hence the + 1 to get the extent the parent would need.
      QRect g = w->geometry();
      out.push_back(describe(w, text, p->size(), QSize(g.right() + 1, g.bottom() + 1)) + " inside its " +
                    p->metaObject()->className());
    }
  }
  return out;
}

bool pressButton(QWidget* dialog, std::string_view title) {
  QString want = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    // "&&" shows one ampersand; a single "&" marks the mnemonic and does not show.
    QString shown = b->text().replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    // The placeholder kept the doubled ampersands apart while single ones were removed: "A && &B"
    // ends up as "A & B".
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    if (shown == want && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

}  // namespace ferrow
