#pragma once
// The builders every window and dialog of the app is made with. They fix the app's look (button
// height, fonts, fills, corner radii), so a dialog only says what goes where. Main thread only.
//
// Units: sizes, positions and font sizes are logical pixels (one pixel at 96 dpi; Qt scales them
// on high-density screens). Fonts use pixel sizes too: a 13 px font fits the 22 px labels the
// layouts assume, where Qt's 13 pt (17 px at 96 dpi) would not.
//
// Places are `rect`s in the parent's top-left coordinates, as Qt's are, so a widget built at r
// gets exactly that geometry. A page says where its first control goes and puts the others
// beside it (`after`, `below`, `row`, `column`), so moving one control moves those placed from it.
// On a panel() the given places are kept while the texts fit; a text that needs more room in the
// current language (a wrapped caption or check box, a wider pop-up) grows its control, moves what
// lies below or to its right by as much, and grows the panel with it.
//
// Texts are UTF-8 and shown as plain text, never as markup: names of other computers and file
// names come from outside.
//
// Modal dialogs are QDialogs run with exec(). Tests drive them under QT_QPA_PLATFORM=offscreen
// from a timer armed before the call (shell/dialog_driver.h):
//     auto answer = onModal([](QDialog* d) { pressButton(d, "保存"); });
//     int pressed = modal(area.get(), "设置", message, {"保存", "取消"});
// Inside the dialog the buttons are found by title (pressButton) or by object name: modal
// buttons are "button0", "button1", … in the order given; the dialog is "alert".
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/look.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace ferrow {

inline constexpr int buttonHeight = 36;
inline constexpr int buttonFontSize = 13;
inline constexpr int buttonCorner = 9;
inline constexpr int panelWidth = 460;  // dialog accessory panels
// Heights of the panel controls, which are panelWidth wide.
inline constexpr int captionHeight = 22;
inline constexpr int fieldHeight = 26;
inline constexpr int checkboxHeight = 26;
inline constexpr int popupHeight = 30;
// One line of a bold 14 px title (deviceRow's), room for the fonts that draw Chinese and Korean.
inline constexpr int lineHeight = 21;

// A place on a parent: top-left corner and size in logical pixels.
struct rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  constexpr int right() const { return x + w; }   // the first column past it
  constexpr int bottom() const { return y + h; }  // the first line below it
  // As wide, height high, gap below this one.
  constexpr rect below(int gap, int height) const { return {x, bottom() + gap, w, height}; }
  // As high, width wide, gap to the right of this one.
  constexpr rect after(int gap, int width) const { return {right() + gap, y, width, h}; }
  // Smaller by dx at the left and the right, dy at the top and the bottom.
  constexpr rect inset(int dx, int dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
  // As this, but reaching to the column right (its right() becomes right).
  constexpr rect reaching(int right) const { return {x, y, right - x, h}; }
  constexpr rect moved(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
  // The i-th of equal places stacked from this one, gap apart (0 is this one).
  constexpr rect nth(int i, int gap = 0) const { return moved(0, i * (h + gap)); }
  constexpr QRect q() const { return {x, y, w, h}; }
  bool operator==(const rect&) const = default;
};

// Places side by side from (x, y), one per width, gap apart, all height high (a row of buttons).
template <std::size_t n>
std::array<rect, n> row(int x, int y, const int (&widths)[n], int gap, int height = buttonHeight) {
  std::array<rect, n> out;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {x, y, widths[i], height};
    x += widths[i] + gap;
  }
  return out;
}
// Walks down a parent for controls one below the other (a panel's captions, fields, check boxes).
class column {
 public:
  explicit column(int top = 0) : bottom_(top) {}
  // The top of the next control, height high, gap below the lower edge of the one before.
  int next(int gap, int height) {
    int top = bottom_ + gap;
    bottom_ = top + height;
    return top;
  }

 private:
  int bottom_;
};

// Gets every press of a button built on a pane: the button and its tag. The app installs its
// action handler here (the one place that dispatches tags).
using pressHandler = std::function<void(QAbstractButton* sender, int tag)>;

// A parent for the pane builders and the handler their buttons report to.
struct pane {
  QWidget* view = nullptr;
  pressHandler pressed;
};

// Colours named for what they colour; all but none follow the application palette, so they change
// with the desktop's theme.
enum class colorRole {
  none,           // transparent: a button without a fill
  text,           // text and symbols (QPalette::WindowText)
  secondaryText,  // less prominent text (QPalette::PlaceholderText)
  accent,         // the theme's highlight, for symbols that mark a row (QPalette::Highlight)
};
QColor roleColor(colorRole role);
// sRGB from 0–255 components and an alpha from 0 to 1.
QColor rgb(int r, int g, int b, double alpha = 1);

// An icon of the desktop's icon theme. The layouts' symbol names that have a theme counterpart
// are mapped ("desktopcomputer" → "computer", "globe", "folder", "doc.on.clipboard",
// "network"); other names are looked up as they are. Where the theme has none, the layouts'
// symbols ("input-keyboard" among them) are drawn in outline; null for any other name.
QIcon symbol(std::string_view name);

// A plain widget at r on the pane, as a pane with the same handler.
pane child(const pane& p, rect r);

// A wrapping label: bold in the window text colour, or plain in the palette's secondary text
// colour (QPalette::PlaceholderText); size is the font's pixel size.
QLabel* label(const pane& p, bool bold, std::string_view text, rect r, int size);

// A button of the fixed look at r (buttonHeight high as the layouts draw them) that reports
// presses with tag to the pane's handler.
QPushButton* button(const pane& p, int tag, std::string_view title, rect r);
// The tag a button was built with (-1 for other buttons).
int tag(const QAbstractButton* b);

// A rounded, borderless filled area (the layouts' frames and status backgrounds).
class fillBox : public QWidget {
 public:
  explicit fillBox(QWidget* parent);
  double corner() const { return corner_; }
  // The palette's control background (QPalette::Base) when set with alpha 0 or less.
  QColor fill() const;
  void setLook(double corner, double alpha);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double corner_ = 0;
  double alpha_ = 0;
};
fillBox* box(const pane& p, rect r, double corner, double alpha);
// Fill sRGB (28, 182, 154) at alpha, or the control background for alpha 0 or less.
void styleBox(fillBox* b, double corner, double alpha);

// A separator line (vertical when r is higher than wide); h 1 for the usual horizontal rule.
QFrame* rule(const pane& p, rect r);

// An image of the theme icon at r drawn size pixels large, tinted with tint unless it
// is invalid; empty when the theme has no such icon ("desktopcomputer" has a drawn stand-in).
// Images only decorate: they are hidden from assistive technology, as is the alert's app icon.
QLabel* icon(const pane& p, std::string_view symbolName, const QColor& tint, rect r, int size);
// An image of the application's window icon at r (a square), scaled proportionally.
QLabel* appIcon(const pane& p, rect r);

// One entry of a device list at r, rows stacked from y 0: an icon on a small box, the title
// (bold 14) and detail (plain 12) on one line each, and a primary button at the right, 132 wide or
// as its title needs, whose accessible name is the button title, a space and the title. Rows below the first
// get a separator at their top. Returns the row's button.
QPushButton* deviceRow(const pane& p, std::string_view title, std::string_view detail,
                       std::string_view buttonTitle, int tag, rect r);

// Shows text on one line, cut with an ellipsis to the label's width, the whole text as tooltip.
void line(QLabel* l, std::string_view text);
// The button's fill colour.
void buttonFill(QPushButton* b, const QColor& fill);
// The accent style: fill sRGB (0, 111, 106), white bold text. Returns b.
QPushButton* primary(QPushButton* b);

// A parentless 460 × height widget for a dialog's accessory area, larger where its texts need it;
// keep it while reading its controls after the dialog ran.
std::unique_ptr<QWidget> panel(int height);
// Puts view into parent at r. Returns view.
QWidget* place(QWidget* parent, QWidget* view, rect r);
// The panel builders put their control at x 0, top, panelWidth wide and as high as named above.
// A plain label.
QLabel* caption(QWidget* parent, std::string_view text, int top);
// An editable text field.
QLineEdit* field(QWidget* parent, std::string_view text, int top);
// A check box, ticked when on; a longer title wraps onto more lines.
QCheckBox* checkbox(QWidget* parent, std::string_view title, bool on, int top);
// A pop-up list whose entry i reads "<i + 1>  ·  <item>"; selected is chosen when it is an entry.
QComboBox* popup(QWidget* parent, const std::vector<std::string>& items, int selected, int top);

// What modal() returns when a control inside the accessory ended it through endModal; the caller
// knows which control from its own handler.
inline constexpr int endedByAccessory = -2;

// A modal alert: the app icon, the title in bold, the message, an optional accessory area and
// buttons, the first button rightmost and the default. Brought to the front when shown.
class alertDialog : public alertFrame {
 public:
  alertDialog(std::string_view title, std::string_view message);
  ~alertDialog() override;
  // Buttons are numbered in the order they are added; object names "button0", "button1", …
  QPushButton* addButton(std::string_view title);
  // Shows view (borrowed) below the message; it goes back to its parent (panel(): none) when the
  // dialog is destroyed.
  void setAccessory(QWidget* view);
  // Runs the dialog: the 0-based index of the pressed button, endedByAccessory, or -1 when it was
  // closed without a button (Escape, the window's close button).
  int run();
  void finish(int code);

 private:
  QPointer<QWidget> accessory_;
  QPointer<QWidget> accessoryParent_;
  int count_ = 0;
  int code_ = -1;
};

// A new alert with the title and message; the caller adds buttons and runs it.
std::unique_ptr<alertDialog> alert(std::string_view title, std::string_view message);
// What modal() returns when `over` turned true while it was open.
inline constexpr int endedWhenOver = -3;
// Runs an alert with the accessory (may be null) and the buttons in order; see alertDialog::run.
// When given, over is asked a few times a second and ends the alert with endedWhenOver.
int modal(QWidget* accessory, std::string_view title, std::string_view message,
          const std::vector<std::string>& buttons, const std::function<bool()>& over = {});
// Ends the modal alert that holds control (a row button in a list, say) with endedByAccessory.
void endModal(QWidget* control);
// Lets the user pick one of items in a pop-up (the first chosen) with the buttons confirm and
// "取消": the chosen index after confirm, else -1. An empty list shows nothing and gives -1.
int choose(std::string_view title, std::string_view message, std::string_view confirm,
           const std::vector<std::string>& items);

}  // namespace ferrow
