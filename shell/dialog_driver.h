#pragma once
// Test support: a QApplication for widget tests and a way to answer modal dialogs.
//
// A modal call blocks in the dialog's own event loop, so the answer is armed before the call and
// delivered from a timer inside that loop:
//     auto answer = onModal([](QDialog* d) {
//       d->findChild<QComboBox*>()->setCurrentIndex(1);
//       pressButton(d, "确定");
//     });
//     EXPECT_EQ(choose("t", "m", "确定", {"a", "b"}), 1);
//     EXPECT_TRUE(answer.fired());
// For a flow that shows several dialogs one after another, arm one answer per dialog, in the
// order the dialogs show: each answers one dialog that no other answer took. Runs under
// QT_QPA_PLATFORM=offscreen unless the variable is set otherwise (QT_QPA_PLATFORM=xcb shows the dialogs on a
// display while debugging).
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// The process's QApplication, made on first use.
QApplication& testApp();

// An armed answer; disarmed when it goes out of scope, so it never reaches a later test's dialog.
class armedAnswer {
 public:
  armedAnswer(const armedAnswer&) = delete;
  armedAnswer& operator=(const armedAnswer&) = delete;
  ~armedAnswer();
  // True once the answer ran.
  bool fired() const { return *fired_; }

 private:
  friend armedAnswer onModal(std::function<void(QDialog*)> answer);
  armedAnswer(QTimer* timer, std::shared_ptr<bool> fired) : timer_(timer), fired_(std::move(fired)) {}
  QPointer<QTimer> timer_;
  std::shared_ptr<bool> fired_;
};

// Runs answer once, on the first modal dialog not yet answered that shows while the result is alive.
[[nodiscard]] armedAnswer onModal(std::function<void(QDialog*)> answer);

// The visible texts of window (labels, buttons, check boxes, pop-ups) that do not fit: smaller than
// their size hints (a wrapping text: lower than its height for its width), or reaching out of
// their parent, or a wrapping text that breaks a word or a path. Scrolled content may reach out of its
// viewport. Empty when everything fits; each entry names the control, its text and the sizes.
std::vector<std::string> clippedTexts(QWidget* window);

// Clicks the visible button of dialog whose title (without & markers) is title; false when none.
bool pressButton(QWidget* dialog, std::string_view title);

}  // namespace ferrow
