#pragma once
// The app's own look for buttons and alerts, shared by the desktop's alerts and the view toolkit's
// dialogs, so that every alert of the app looks and sizes alike whatever Qt theme the desktop
// sets (qt6ct's schemes bring fonts and paddings of their own). Main thread only.
#include <QColor>
#include <QDialog>
#include <QFontMetrics>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ferrow {

inline constexpr int alertFontSize = 13;  // message, buttons and fields, in pixels
inline constexpr int alertTitleSize = 14;

// The fill of ordinary and of primary buttons.
QColor plainFill();
QColor primaryFill();
// Gives b the app's button look: rounded fill, no border, font pixels large, padding pixels of
// room at either side of its title; strong is the primary look (white bold title).
void buttonLook(QPushButton* b, const QColor& fill, bool strong, int font, int padding);

// Marks an image that only decorates: assistive technology sees nothing to read and skips it.
// Before anything asks for its accessible interface, which Qt then keeps.
void decorative(QWidget* w);

// The widest piece of text that may not be broken across lines (a word, a whole path), in fm's
// pixels. A wrapping label narrower than this breaks a word or a path.
int widestUnbreakable(const QFontMetrics& fm, const QString& text);

// The frame of every alert: the app icon, the title in bold, the message, an optional accessory,
// and buttons, the first rightmost and the default. When it shows, it is sized to its texts:
// lines as long as they need up to a readable width, never so narrow that a word or a path breaks;
// buttons that do not fit beside each other take a second row.
class alertFrame : public QDialog {
 public:
  alertFrame(const QString& title, const QString& message);
  // Buttons are numbered in the order they are added; object names "button0", "button1", …
  QPushButton* addButton(const QString& title);
  // Puts view (not owned) below the message; null takes the accessory out again.
  void setAccessoryView(QWidget* view);
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void fit();

  QVBoxLayout* body_;
  QVBoxLayout* buttonRows_;
  QLabel* heading_;
  QLabel* message_ = nullptr;
  QWidget* accessory_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

}  // namespace ferrow
