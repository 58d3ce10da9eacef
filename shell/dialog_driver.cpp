#include "shell/dialog_driver.h"

#include <QPushButton>
#include <QTest>

// LeakSanitizer's hook: fontconfig keeps the font patterns Qt asks for until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace ferrow {
namespace {
constexpr const char* answeredProperty = "ferrowAnswered";
}  // namespace

QApplication& testApp() {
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
  delete timer_.data();
}

armedAnswer onModal(std::function<void(QDialog*)> answer) {
  testApp();
  auto* timer = new QTimer(qApp);
  auto fired = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fired, answer = std::move(answer)] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible() || d->property(answeredProperty).toBool()) return;
    timer->stop();
    d->setProperty(answeredProperty, true);
    *fired = true;
    answer(d);
  });
  timer->start(5);
  return armedAnswer(timer, fired);
}

bool pressButton(QWidget* dialog, std::string_view title) {
  QString want = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    // "&&" shows one ampersand; a single "&" marks the mnemonic and does not show.
    QString shown = b->text().replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    if (shown == want && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

}  // namespace ferrow
