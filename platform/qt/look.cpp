/*
 * Styles the app's buttons and builds its alert dialogs in fixed pixel sizes and colours. The
 * alertFrame constructor stacks heading, message and an empty area for button rows; addButton only
 * styles and collects buttons, and setAccessoryView slots a widget in between. Nothing is measured
 * until setVisible turns a hidden frame visible and runs fit, which settles one width for the
 * labels and then deals the buttons into rows. Buttons and accessory therefore count only if added
 * before that. Apart from this, decorative tags a widget with a property that an accessibility
 * factory looks for.
 */
#include "platform/qt/look.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>

namespace ferrow {
namespace {

// The text column of an alert: at least this wide, and lines no longer than most unless one word
// needs more.
constexpr int leastWidth = 300;
constexpr int mostWidth = 520;
constexpr int buttonMinWidth = 84;
constexpr int buttonMinHeight = 32;
constexpr int buttonSpacing = 8;

// The colour channels run from 0 to 255, alpha from 0 to 1.
QColor fromRgb(int r, int g, int b, double alpha) {
  QColor c(r, g, b);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Changes a copy of the widget's current font, so the family stays as it was; a size in pixels
// does not scale with the desktop's font DPI as points would.
void setPixels(QWidget* w, int size, bool bold) {
  QFont f = w->font();
  f.setPixelSize(size);
  f.setBold(bold);
  w->setFont(f);
}

QLabel* textLabel(QWidget* parent, const QString& text, int size, bool bold) {
  auto* l = new QLabel(parent);
  // Without this QLabel guesses the format, and a text that looks like HTML would be rendered as
  // markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setPixels(l, size, bold);
  return l;
}

// The longest line of text as it would be drawn without wrapping.
int longestLine(const QFontMetrics& fm, const QString& text) {
  int w = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

// The key shared by decorative, which sets it, and decorativeFactory, which tests it.
constexpr const char* decorativeProperty = "ferrowDecorative";

// What assistive technology sees of an image that only decorates: nothing to read, and marked
// invisible, which screen readers skip.
class decorativeAccessible : public QAccessibleWidget {
 public:
  explicit decorativeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    s.focusable = false;
    return s;
  }
  QString text(QAccessible::Text) const override { return {}; }
};

// Qt asks this for every object that needs an accessible interface; null leaves the object to the
// other factories and Qt's own.
QAccessibleInterface* decorativeFactory(const QString&, QObject* o) {
  auto* w = qobject_cast<QWidget*>(o);
  return w && w->property(decorativeProperty).toBool() ? new decorativeAccessible(w) : nullptr;
}

}  // namespace

void decorative(QWidget* w) {
  // The initializer of a static local runs once, so the factory is installed with the first
  // decorated widget and not again.
  static const bool installed = [] {
    QAccessible::installFactory(decorativeFactory);
    return true;
  }();
  (void)installed;
  w->setProperty(decorativeProperty, true);
  w->setAccessibleName({});
}

QColor plainFill() {
  return fromRgb(92, 141, 153, 0.13);
}
QColor primaryFill() {
  return fromRgb(0, 111, 106, 1);
}

void buttonLook(QPushButton* b, const QColor& fill, bool strong, int font, int padding) {
  QColor down = fill;
  // The pressed colour: a translucent fill gets denser, alpha 0.13 becoming 0.13 * 2 + 0.05 =
  // 0.31, capped at 1; an opaque one has its brightness divided by 1.25.
  if (fill.alphaF() < 1)
    down.setAlphaF(std::min(1.0f, fill.alphaF() * 2 + 0.05f));
  else
    down = fill.darker(125);
  // Each arg fills the lowest marker still left, so their order must follow the numbers; the fifth
  // is empty for ordinary buttons, which keep the palette's text colour.
  QString sheet = QStringLiteral(
                      "QPushButton { border: none; border-radius: 9px; padding: 0 %1px; font-size: %2px;"
                      " font-weight: %3; background-color: %4;%5 }"
                      " QPushButton:pressed { background-color: %6; }"
                      " QPushButton:focus { border: 2px solid palette(highlight); }")
                      .arg(padding)
                      .arg(font)
                      .arg(strong ? QStringLiteral("bold") : QStringLiteral("normal"))
                      .arg(css(fill))
                      .arg(strong ? QStringLiteral(" color: white;") : QString())
                      .arg(css(down));
  if (strong) sheet += QStringLiteral(" QPushButton:disabled { color: rgba(255, 255, 255, 0.5); }");
  b->setStyleSheet(sheet);
}

int widestUnbreakable(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // A path is read whole: not even its hyphens may end a line.
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (word.startsWith(QLatin1Char('/')) || word.startsWith(QLatin1String("~/")))
        widest = std::max(widest, fm.horizontalAdvance(word));
    // Unicode line breaking also allows breaks inside words: "well-known" counts as "well-" and
    // "known", and the wider piece decides. For a path the whole word measured above is wider, so
    // it wins.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    qsizetype from = 0;
    while (from < line.size()) {
      qsizetype to = breaks.toNextBoundary();
      if (to < 0) to = line.size();
      // A boundary that does not advance would keep the loop from ending.
      if (to <= from) break;
      // The spaces a line may end with take no room there.
      widest = std::max(widest, fm.horizontalAdvance(line.mid(from, to - from).trimmed()));
      from = to;
    }
  }
  return widest;
}

alertFrame::alertFrame(const QString& title, const QString& message) {
  setObjectName(QStringLiteral("alert"));
  setWindowTitle(title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
  // Fields and pop-ups of the accessory take the message's size, not the theme's.
  setPixels(this, alertFontSize, false);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 16);
  outer->setSpacing(16);
  // The window follows the layout's size hint and cannot be resized by the user, so fit only has
  // to set the label widths.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  QIcon image = QApplication::windowIcon();
  if (!image.isNull()) {
    auto* i = new QLabel(this);
    i->setObjectName(QStringLiteral("alertIcon"));
    i->setPixmap(image.pixmap(QSize(48, 48), devicePixelRatioF()));
    decorative(i);
    outer->addWidget(i, 0, Qt::AlignTop);
  }
  body_ = new QVBoxLayout();
  body_->setSpacing(8);
  outer->addLayout(body_, 1);
  heading_ = textLabel(this, title, alertTitleSize, true);
  body_->addWidget(heading_);
  // With an empty message message_ stays null, which setAccessoryView and fit check for.
  if (!message.isEmpty()) {
    message_ = textLabel(this, message, alertFontSize, false);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body_->addWidget(message_);
  }
  body_->addSpacing(8);
  buttonRows_ = new QVBoxLayout();
  buttonRows_->setSpacing(buttonSpacing);
  body_->addLayout(buttonRows_);
}

QPushButton* alertFrame::addButton(const QString& title) {
  auto* b = new QPushButton(title, this);
  // Named before it is appended, so numbering starts at 0.
  b->setObjectName(QStringLiteral("button%1").arg(buttons_.size()));
  b->setMinimumSize(buttonMinWidth, buttonMinHeight);
  bool first = buttons_.empty();
  buttonLook(b, first ? primaryFill() : plainFill(), first, alertFontSize, 16);
  if (first) b->setDefault(true);
  buttons_.push_back(b);
  return b;
}

void alertFrame::setAccessoryView(QWidget* view) {
  if (accessory_) body_->removeWidget(accessory_);
  accessory_ = view;
  if (!view) return;
  // Index 0 is the heading and 1 the message if there is one; the accessory goes right after them,
  // above the spacing and the button rows.
  body_->insertWidget(message_ ? 2 : 1, view);
  view->show();
}

void alertFrame::setVisible(bool visible) {
  // Fitted before the base class shows the window, so it appears at its final size; a repeated
  // call on a visible frame does not lay it out again.
  if (visible && !isVisible()) fit();
  QDialog::setVisible(visible);
}

void alertFrame::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  raise();
  activateWindow();
}

void alertFrame::fit() {
  // The column: as wide as the longest line (within least and most), as the accessory, and as the
  // widest word; only what the screen cannot hold is broken anyway.
  int least = leastWidth;
  if (accessory_) least = std::max(least, accessory_->sizeHint().width());
  int natural = 0, unbreakable = 0;
  for (QLabel* l : {heading_, message_}) {
    if (!l) continue;
    QFontMetrics fm(l->font());
    natural = std::max(natural, longestLine(fm, l->text()) + 1);
    unbreakable = std::max(unbreakable, widestUnbreakable(fm, l->text()) + 1);
  }
  // Raising the upper bound to least keeps clamp's bounds in order when an accessory is wider than
  // mostWidth. With least 300, a natural width of 700 gives 520, but an unbreakable path of 610
  // makes it 610.
  int width = std::max(std::clamp(natural, least, std::max(least, mostWidth)), unbreakable);
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    width = std::min(width, std::max(least, s->availableGeometry().width() - 160));
  heading_->setFixedWidth(width);
  if (message_) message_->setFixedWidth(width);

  // Buttons right to left from the first, in as many rows as the column needs.
  while (QLayoutItem* row = buttonRows_->takeAt(0)) {
    // Only the layout items are deleted; the buttons belong to the dialog and are placed anew
    // below.
    if (auto* l = row->layout())
      while (QLayoutItem* item = l->takeAt(0)) delete item;
    delete row;
  }
  QHBoxLayout* row = nullptr;
  int used = 0;
  for (QPushButton* b : buttons_) {
    int w = b->sizeHint().expandedTo(b->minimumSize()).width();
    // With a width of 300 and buttons of 84, 120 and 100, the first two use 84 + 8 + 120 = 212;
    // the third would need 320 and starts a new row. A button wider than the column gets a row to
    // itself.
    if (!row || used + buttonSpacing + w > width) {
      row = new QHBoxLayout();
      row->setSpacing(buttonSpacing);
      row->addStretch(1);
      buttonRows_->addLayout(row);
      used = 0;
    }
    // Index 1 is just after the stretch, so each new button pushes the earlier ones to the right.
    row->insertWidget(1, b);
    used += (used ? buttonSpacing : 0) + w;
  }
}

}  // namespace ferrow
