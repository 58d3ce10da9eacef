/*
 * Builds the Qt widgets of the app's windows and dialogs. The functions taking a pane put a widget
 * at a fixed rectangle and route button clicks to the pane's handler with the button's tag. Those
 * taking a parent go through place(), which also registers the widget with the placedLayout of a
 * panel(), so that texts longer than drawn push their neighbours and enlarge the panel. modal()
 * shows such a panel as the accessory of an alertDialog and returns the code that ended it, while
 * the panel stays the caller's, to be read afterwards. Button looks are kept as widget properties,
 * from which the style sheet is rebuilt after a change.
 */
#include "shell/toolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/locale.h"
#include "platform/qt/look.h"

namespace ferrow {
namespace {

constexpr const char* tagProperty = "ferrowTag";
constexpr const char* fillProperty = "ferrowFill";
constexpr const char* primaryProperty = "ferrowPrimary";

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Button and check-box titles treat & as a mnemonic marker; ours are plain text.
QString plainTitle(std::string_view s) {
  return qs(s).replace(QLatin1Char('&'), QLatin1String("&&"));
}

template <class W>
W* put(W* w, rect r) {
  w->setGeometry(r.q());
  w->show();  // a child added to a visible parent stays hidden otherwise
  return w;
}

void setFontPixels(QWidget* w, int size, bool bold) {
  QFont f = w->font();
  f.setPixelSize(size);
  f.setBold(bold);
  w->setFont(f);
}

// Each button carries its own style sheet, rebuilt from its fill and primary flag (buttons have no
// children it could leak into).
void applyLook(QPushButton* b) {
  buttonLook(b, b->property(fillProperty).value<QColor>(), b->property(primaryProperty).toBool(),
             buttonFontSize, 8);
}

QLabel* newLabel(QWidget* parent, std::string_view text) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(qs(text));
  return l;
}

// The symbols drawn in outline, for themes without them (and the offscreen platform, which has no
// theme at all); null for a name not drawn here.
QIcon drawnSymbol(std::string_view name) {
  // All shapes below are laid out on this 64 by 64 grid; QIcon scales the result to the size asked
  // for.
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (name == "desktopcomputer") {
    p.drawRoundedRect(QRectF(6, 10, 52, 34), 4, 4);
    p.drawLine(QPointF(32, 44), QPointF(32, 53));
    p.drawLine(QPointF(20, 54), QPointF(44, 54));
  } else if (name == "doc.on.clipboard") {
    p.drawRoundedRect(QRectF(12, 10, 40, 48), 4, 4);
    p.drawRoundedRect(QRectF(22, 5, 20, 10), 3, 3);
    for (int y : {28, 38, 48}) p.drawLine(QPointF(21, y), QPointF(43, y));
  } else if (name == "network") {
    p.drawEllipse(QRectF(8, 8, 48, 48));
    p.drawEllipse(QRectF(21, 8, 22, 48));
    p.drawLine(QPointF(8, 32), QPointF(56, 32));
  } else if (name == "folder") {
    QPainterPath f;
    f.moveTo(6, 52);
    f.lineTo(6, 14);
    f.lineTo(24, 14);
    f.lineTo(30, 21);
    f.lineTo(58, 21);
    f.lineTo(58, 52);
    f.closeSubpath();
    p.drawPath(f);
  } else if (name == "input-keyboard") {
    p.drawRoundedRect(QRectF(4, 16, 56, 34), 5, 5);
    for (int x : {15, 25, 35, 45}) {
      p.drawPoint(QPointF(x, 27));
      p.drawPoint(QPointF(x + 4, 35));
    }
    p.drawLine(QPointF(20, 42), QPointF(44, 42));
  } else {
    return {};
  }
  // Painting has to end before the pixmap is handed to QIcon.
  p.end();
  return QIcon(pm);
}

// A check box whose title wraps at its width, so a long title in any language takes more lines
// instead of being cut off. The indicator stays beside the first line.
class wrappingCheckBox : public QCheckBox {
 public:
  wrappingCheckBox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    QSizePolicy p = sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Preferred);  // narrower than one line: it wraps
    // Without this flag in the size policy, layouts that consult the policy would not ask for the
    // height at a given width.
    p.setHeightForWidth(true);
    setSizePolicy(p);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return boxHeight(textSize(w)); }
  QSize sizeHint() const override {
    QSize one = QFontMetrics(font()).size(Qt::TextShowMnemonic, text());
    return QSize(overhead() + one.width(), boxHeight(one));
  }
  // The least width is eight average characters beside the indicator, or the whole title if that
  // is shorter; the height is that of one line. With 24 px of overhead and 7 px characters, a 200
  // px title gives 24 + 56 = 80. heightForWidth() supplies the real height once the width is
  // known.
  QSize minimumSizeHint() const override {
    int w =
        overhead() + std::min(sizeHint().width() - overhead(), 8 * QFontMetrics(font()).averageCharWidth());
    return QSize(w, boxHeight(QSize(0, QFontMetrics(font()).height())));
  }

 protected:
  // Makes the whole widget clickable, including the wrapped lines below the indicator.
  bool hitButton(const QPoint& p) const override { return rect().contains(p); }

  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString title = opt.text;
    // With the text cleared the style draws the box without a title; the title is painted
    // separately below, because it has to wrap.
    opt.text.clear();
    QSize lines = textSize(width());
    int top = std::max(0, (height() - boxHeight(lines)) / 2);
    // The style gets a rectangle only one line high, so it centres the indicator on the first line
    // and not on the whole wrapped title.
    opt.rect = QRect(0, top, width(), boxHeight(QSize(0, QFontMetrics(font()).height())));
    painter.drawControl(QStyle::CE_CheckBox, opt);
    QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
    QRect area(contents.left(), contents.top() + (contents.height() - QFontMetrics(font()).height()) / 2,
               width() - contents.left(), lines.height());
    painter.drawItemText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic,
                         palette(), isEnabled(), title, QPalette::WindowText);
  }

 private:
  QStyleOptionButton option(const QSize& contents) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.rect = QRect(QPoint(), contents);
    return opt;
  }
  // The indicator and the space before the title.
  int overhead() const {
    QStyleOptionButton opt = option({});
    // Asked for the size around empty contents, the style answers with just what it adds itself.
    return style()->sizeFromContents(QStyle::CT_CheckBox, &opt, QSize(0, 0), this).width();
  }
  QSize textSize(int width) const {
    int room = std::max(1, width - overhead());
    // The height of 1 << 20 is merely large enough not to limit the wrapping; the width alone
    // decides the number of lines. The flags must match those in paintEvent(), or the measured
    // lines would differ from the painted ones.
    QRect r = QFontMetrics(font()).boundingRect(QRect(0, 0, room, 1 << 20),
                                                Qt::TextWordWrap | Qt::TextShowMnemonic, text());
    return r.size();
  }
  int boxHeight(const QSize& text) const {
    QStyleOptionButton opt = option(text);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &opt, text, this).height();
  }
};

// Places the children of a dialog panel where the layout drew them, and lets each take the room
// its text needs in the current language: a control that needs more height pushes everything
// below it down, one that needs more width pushes what stands to its right, and the panel grows
// by as much. Controls that fit stay exactly where they were drawn.
class placedLayout : public QLayout {
 public:
  placedLayout(QWidget* parent, QSize drawn) : QLayout(parent), drawn_(drawn) {
    setContentsMargins(0, 0, 0, 0);
    // The parent widget is held at sizeHint(), so the panel follows whatever size arrange()
    // arrives at.
    setSizeConstraint(QLayout::SetFixedSize);
  }
  ~placedLayout() override {
    // Only the layout items are deleted here; the widgets belong to their parent.
    for (auto& s : slots_) delete s.item;
  }

  void place(QWidget* w, const QRect& drawn) {
    // Placing a widget a second time moves its drawn rectangle, because two slots for one widget
    // would make it push itself.
    for (auto& s : slots_)
      if (s.item->widget() == w) {
        s.drawn = drawn;
        invalidate();
        return;
      }
    addChildWidget(w);
    slots_.push_back({new QWidgetItem(w), drawn});
    invalidate();
  }

  void addItem(QLayoutItem* item) override { slots_.push_back({item, {}}); }
  int count() const override { return static_cast<int>(slots_.size()); }
  QLayoutItem* itemAt(int i) const override {
    return i >= 0 && i < count() ? slots_[static_cast<std::size_t>(i)].item : nullptr;
  }
  // The caller becomes the owner of the returned item, and the items after it move down by one
  // index.
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = slots_[static_cast<std::size_t>(i)].item;
    slots_.erase(slots_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  QSize sizeHint() const override { return arrange().size; }
  QSize minimumSize() const override { return arrange().size; }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    auto a = arrange();
    // Straight onto the widgets: a layout item would shrink them to their hints, and the drawn
    // sizes are the least they get.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      QLayoutItem* item = slots_[i].item;
      if (item->isEmpty()) continue;
      QRect g = a.rects[i].translated(r.topLeft());
      if (item->widget())
        item->widget()->setGeometry(g);
      else
        item->setGeometry(g);
    }
  }

 private:
  struct slot {
    QLayoutItem* item;
    QRect drawn;
  };
  struct arrangement {
    std::vector<QRect> rects;
    QSize size;
  };

  // Works out where each item goes without touching a widget, so size queries and setGeometry()
  // share one result. For example, a caption drawn at top 0 with height 20 that needs 32 ends 12
  // px lower than drawn, and a field drawn at top 28 then moves to 40. rects is indexed like
  // slots_, not in sorted order.
  arrangement arrange() const {
    arrangement a;
    a.size = drawn_;
    std::vector<std::size_t> order(slots_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Top to bottom, then left to right: everything a control can push lies before it.
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      const QRect &p = slots_[x].drawn, &q = slots_[y].drawn;
      return p.top() != q.top() ? p.top() < q.top() : p.left() < q.left();
    });
    a.rects.assign(slots_.size(), QRect());
    for (std::size_t n = 0; n < order.size(); ++n) {
      std::size_t i = order[n];
      const QRect& d = slots_[i].drawn;
      QLayoutItem* item = slots_[i].item;
      // A hidden item keeps its null rectangle, which the loop below skips, so it neither takes
      // room nor pushes anything.
      if (item->isEmpty()) continue;
      int dx = 0, dy = 0;
      for (std::size_t m = 0; m < n; ++m) {
        std::size_t j = order[m];
        const QRect &e = slots_[j].drawn, &r = a.rects[j];
        if (r.isNull()) continue;
        // Top plus height is used because QRect::bottom() lies one pixel higher. Both tests
        // compare drawn rectangles, so items keep their relation to each other however far they
        // have moved.
        bool above = e.top() + e.height() <= d.top();
        bool rowMate = !above && e.top() < d.top() + d.height() && d.top() < e.top() + e.height();
        // The largest push wins and pushes are not added up: an item's rectangle already contains
        // the shifts passed on from the items before it.
        if (above) dy = std::max(dy, r.top() + r.height() - (e.top() + e.height()));
        if (rowMate && e.left() + e.width() <= d.left())
          dx = std::max(dx, r.left() + r.width() - (e.left() + e.width()));
      }
      QSize least = item->minimumSize();
      int w = std::max(d.width(), least.width());
      // The height is asked for at the widened width w, since a wrapping text may need fewer lines
      // there.
      int h = std::max(d.height(), item->hasHeightForWidth() ? item->heightForWidth(w) : least.height());
      a.rects[i] = QRect(d.left() + dx, d.top() + dy, w, h);
      // Keeps the margin drawn to the right of and below each item. In a panel 300 wide, an item
      // drawn 280 wide at left 0 that needs 320 makes the panel 320 + 20 = 340 wide. The max with
      // 0 covers items drawn beyond the panel's edge.
      a.size = a.size.expandedTo(
          QSize(a.rects[i].left() + w + std::max(0, drawn_.width() - d.left() - d.width()),
                a.rects[i].top() + h + std::max(0, drawn_.height() - d.top() - d.height())));
    }
    return a;
  }

  std::vector<slot> slots_;
  QSize drawn_;
};

}  // namespace

QColor roleColor(colorRole role) {
  // The palette is read on each call, so asking again after a theme change gives the new colours.
  const QPalette pal = QApplication::palette();
  switch (role) {
    case colorRole::none:
      return QColor(Qt::transparent);
    case colorRole::text:
      return pal.color(QPalette::WindowText);
    case colorRole::secondaryText:
      return pal.color(QPalette::PlaceholderText);
    case colorRole::accent:
      return pal.color(QPalette::Highlight);
  }
  return {};
}

// The channels run from 0 to 255 and are expected in that range; only alpha, from 0 to 1, is
// clamped.
QColor rgb(int r, int g, int b, double alpha) {
  return QColor::fromRgbF(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0),
                          static_cast<float>(b / 255.0), static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

QIcon symbol(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> themeNames[] = {
      {"desktopcomputer", "computer"},
      {"globe", "preferences-desktop-locale"},
      {"folder", "folder"},
      {"doc.on.clipboard", "edit-paste"},
      {"network", "network-wired"},
  };
  // A name not in the table is looked up in the theme as it stands.
  std::string_view themeName = name;
  for (const auto& [from, to] : themeNames)
    if (from == name) themeName = to;
  if (themeName.empty()) return {};
  QIcon themed = QIcon::fromTheme(qs(themeName));
  // The fallback goes by the name passed in, not by the theme's name. A name known to neither
  // gives a null icon, which callers have to expect.
  return themed.isNull() ? drawnSymbol(name) : themed;
}

pane child(const pane& p, rect r) {
  // The new pane inherits the handler, so buttons inside it report to the same place as those of
  // its parent.
  return {put(new QWidget(p.view), r), p.pressed};
}

QLabel* label(const pane& p, bool bold, std::string_view text, rect r, int size) {
  auto* l = newLabel(p.view, text);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFontPixels(l, size, bold);
  if (!bold) l->setForegroundRole(QPalette::PlaceholderText);
  return put(l, r);
}

QPushButton* button(const pane& p, int tag, std::string_view title, rect r) {
  auto* b = new QPushButton(plainTitle(title), p.view);
  b->setProperty(tagProperty, tag);
  b->setProperty(fillProperty, rgb(92, 141, 153, 0.13));
  // Otherwise a button in a dialog could become the default one and react to Enter.
  b->setAutoDefault(false);
  applyLook(b);
  // The lambda holds its own copy of the handler, so the pane may be gone by the time of a click.
  // Without a handler the button is simply not connected.
  if (p.pressed)
    QObject::connect(b, &QPushButton::clicked, b, [b, tag, handler = p.pressed] { handler(b, tag); });
  return put(b, r);
}

int tag(const QAbstractButton* b) {
  // A null button or one without a tag gives -1.
  QVariant v = b ? b->property(tagProperty) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

fillBox::fillBox(QWidget* parent) : QWidget(parent) {}

QColor fillBox::fill() const {
  // A positive alpha tints the box; zero or less fills it with the palette's base colour.
  return alpha_ > 0 ? rgb(28, 182, 154, alpha_) : palette().color(QPalette::Base);
}

void fillBox::setLook(double corner, double alpha) {
  corner_ = corner;
  alpha_ = alpha;
  update();
}

void fillBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  painter.drawRoundedRect(QRectF(rect()), corner_, corner_);
}

fillBox* box(const pane& p, rect r, double corner, double alpha) {
  auto* b = new fillBox(p.view);
  styleBox(b, corner, alpha);
  return put(b, r);
}

void styleBox(fillBox* b, double corner, double alpha) {
  b->setLook(corner, alpha);
}

QFrame* rule(const pane& p, rect r) {
  auto* f = new QFrame(p.view);
  // The longer side decides the direction; a square rectangle gives a horizontal line.
  f->setFrameShape(r.h > r.w ? QFrame::VLine : QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return put(f, r);
}

QLabel* icon(const pane& p, std::string_view symbolName, const QColor& tint, rect r, int size) {
  auto* l = new QLabel(p.view);
  l->setAlignment(Qt::AlignCenter);
  QIcon image = symbol(symbolName);
  if (!image.isNull()) {
    QPixmap pm = image.pixmap(QSize(size, size), l->devicePixelRatioF());
    if (tint.isValid() && !pm.isNull()) {
      QPainter painter(&pm);
      // SourceIn keeps the icon's transparency and replaces its colours with the tint. An invalid
      // tint leaves the icon as it came.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pm.rect(), tint);
    }
    l->setPixmap(pm);
  }
  decorative(l);
  return put(l, r);
}

QLabel* appIcon(const pane& p, rect r) {
  auto* l = new QLabel(p.view);
  l->setAlignment(Qt::AlignCenter);
  QIcon image = QApplication::windowIcon();
  if (!image.isNull()) {
    QPixmap pm = image.pixmap(QSize(r.w, r.h), l->devicePixelRatioF());
    // scaled() counts device pixels: a 64 by 64 rectangle at ratio 2 asks for 128 by 128. This
    // also enlarges an icon that has no picture of that size.
    l->setPixmap(
        pm.scaled(QSize(r.w, r.h) * pm.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  decorative(l);
  return put(l, r);
}

QPushButton* deviceRow(const pane& p, std::string_view title, std::string_view detail,
                       std::string_view buttonTitle, int tag, rect r) {
  // The title and detail fill what the image and the button leave, one line each about the middle;
  // the button is wider where its title needs it.
  int middle = r.y + r.h / 2;
  constexpr int textX = 46, leastButtonWidth = 132, buttonGap = 6;
  // Created at a provisional place, because its size hint is known only once title and style are
  // set.
  QPushButton* b = primary(button(p, tag, buttonTitle, {0, 0, leastButtonWidth, buttonHeight}));
  int buttonWidth = std::max(leastButtonWidth, b->sizeHint().width());
  // The button is aligned to the row's right edge, and its final width is taken from the text. In
  // a row 400 wide with the least button width, 400 - 46 - 6 - 132 = 216 px remain for title and
  // detail.
  b->setGeometry(r.right() - buttonWidth, middle - buttonHeight / 2, buttonWidth, buttonHeight);
  // Names the device as well, so that buttons with the same title can be told apart by a screen
  // reader.
  b->setAccessibleName(qs(buttonTitle) + QLatin1Char(' ') + qs(title));
  // One line of the bold 14 px font, whose fallback for Chinese and Korean needs 21.
  rect text{r.x + textX, middle - lineHeight, r.w - textX - buttonGap - buttonWidth, lineHeight};
  // The line separates a row from the one above, so a row at the very top has none.
  if (r.y > 0) rule(p, {text.x, r.y, r.w - textX - 3, 1});
  box(p, {r.x + 2, middle - 17, 36, 34}, 8, 0.12);
  icon(p, "desktopcomputer", rgb(12, 154, 141), {r.x + 4, middle - 16, 32, 32}, 20);
  // The label is created empty and filled by line(), which needs the final width and font to
  // shorten the text.
  line(label(p, true, {}, text, 14), title);
  line(label(p, false, {}, {text.x, middle + 1, text.w, 19}, 12), detail);
  return b;
}

void line(QLabel* l, std::string_view text) {
  QString full = qs(text);
  l->setWordWrap(false);
  // The tooltip holds the full text, as the label may show only a part of it. The text is cut for
  // the label's present width, so line() has to be called again after a resize.
  l->setToolTip(full);
  l->setText(QFontMetrics(l->font()).elidedText(full, Qt::ElideRight, l->width()));
}

void buttonFill(QPushButton* b, const QColor& fill) {
  b->setProperty(fillProperty, fill);
  applyLook(b);
}

QPushButton* primary(QPushButton* b) {
  // Set before buttonFill(), which rebuilds the style sheet from both properties.
  b->setProperty(primaryProperty, true);
  buttonFill(b, rgb(0, 111, 106));
  return b;
}

std::unique_ptr<QWidget> panel(int height) {
  auto w = std::make_unique<QWidget>();
  // The layout installs itself on the widget, which then owns it.
  new placedLayout(w.get(), QSize(panelWidth, height));
  w->resize(panelWidth, height);
  return w;
}

QWidget* place(QWidget* parent, QWidget* view, rect r) {
  // Parents without a placedLayout just get the fixed rectangle, with no pushing.
  auto* placed = dynamic_cast<placedLayout*>(parent->layout());
  view->setParent(parent);
  // Changing the parent hides a widget, so it is shown again before the layout sees it; the layout
  // treats a hidden widget as absent.
  put(view, r);
  if (placed) placed->place(view, r.q());
  return view;
}

QLabel* caption(QWidget* parent, std::string_view text, int top) {
  auto* l = newLabel(parent, text);
  l->setWordWrap(true);
  setFontPixels(l, buttonFontSize, false);
  l->setForegroundRole(QPalette::PlaceholderText);
  place(parent, l, {0, top, panelWidth, captionHeight});
  return l;
}

QLineEdit* field(QWidget* parent, std::string_view text, int top) {
  auto* f = new QLineEdit(qs(text), parent);
  place(parent, f, {0, top, panelWidth, fieldHeight});
  return f;
}

QCheckBox* checkbox(QWidget* parent, std::string_view title, bool on, int top) {
  auto* c = new wrappingCheckBox(plainTitle(title), parent);
  c->setChecked(on);
  place(parent, c, {0, top, panelWidth, checkboxHeight});
  return c;
}

QComboBox* popup(QWidget* parent, const std::vector<std::string>& items, int selected, int top) {
  auto* c = new QComboBox(parent);
  // Entries are numbered from 1 for display, as in "1  ·  name", so callers should go by the index
  // and not by the entry's text.
  for (std::size_t i = 0; i < items.size(); ++i)
    c->addItem(QString::number(i + 1) + QStringLiteral("  ·  ") + qs(items[i]));
  // An index out of range is ignored and leaves the combo box's own initial selection.
  if (selected >= 0 && selected < c->count()) c->setCurrentIndex(selected);
  place(parent, c, {0, top, panelWidth, popupHeight});
  return c;
}

alertDialog::alertDialog(std::string_view title, std::string_view message)
    : alertFrame(qs(title), qs(message)) {}

alertDialog::~alertDialog() {
  // Hands the accessory back before the base class is destroyed, which would otherwise delete it
  // as a child. The accessory must therefore outlive the dialog.
  setAccessory(nullptr);
}

QPushButton* alertDialog::addButton(std::string_view title) {
  QPushButton* b = alertFrame::addButton(plainTitle(title));
  // Buttons are numbered from 0 in the order they are added, and run() returns that number.
  int index = count_++;
  connect(b, &QPushButton::clicked, this, [this, index] { finish(index); });
  return b;
}

void alertDialog::setAccessory(QWidget* view) {
  // The caller owns the accessory and reads its controls after the dialog ran.
  if (accessory_) {
    setAccessoryView(nullptr);
    accessory_->setParent(accessoryParent_);
    // Shown only if it had a parent; without one it would open as a window of its own.
    if (accessoryParent_) accessory_->show();
  }
  accessory_ = view;
  if (!view) return;
  // Remembered before the dialog takes the view, so that the original parent can be restored.
  accessoryParent_ = view->parentWidget();
  setAccessoryView(view);
}

int alertDialog::run() {
  // Stays -1 if the dialog closes without finish(), for instance through Escape.
  code_ = -1;
  exec();
  return code_;
}

void alertDialog::finish(int code) {
  // The code is stored first, because accept() ends the exec() that run() is waiting in.
  code_ = code;
  accept();
}

std::unique_ptr<alertDialog> alert(std::string_view title, std::string_view message) {
  return std::make_unique<alertDialog>(title, message);
}

int modal(QWidget* accessory, std::string_view title, std::string_view message,
          const std::vector<std::string>& buttons, const std::function<bool()>& over) {
  auto a = alert(title, message);
  a->setAccessory(accessory);
  for (const auto& b : buttons) a->addButton(b);
  // Declared after the dialog, so it is destroyed first; the other way round the dialog would
  // delete this stack object as its child.
  QTimer watch(a.get());
  if (over) {
    QObject::connect(&watch, &QTimer::timeout, a.get(), [&] {
      if (over()) a->finish(endedWhenOver);
    });
    // The condition is polled five times a second while run() blocks, which also keeps the
    // captured references valid.
    watch.start(200);
  }
  return a->run();
}

void endModal(QWidget* control) {
  // Does nothing for a null control or one whose window is not an alertDialog.
  if (auto* a = control ? dynamic_cast<alertDialog*>(control->window()) : nullptr)
    a->finish(endedByAccessory);
}

// Returns the index of the chosen item, or -1 when the list is empty, in which case no dialog
// appears, or when anything but the confirm button ended it.
int choose(std::string_view title, std::string_view message, std::string_view confirm,
           const std::vector<std::string>& items) {
  if (items.empty()) return -1;
  auto area = panel(36);
  QComboBox* list = popup(area.get(), items, 0, 4);
  int pressed = modal(area.get(), title, message, {std::string(confirm), tr("取消")});
  // Readable here because modal() has already given the panel back and area still owns it.
  int index = list->currentIndex();
  return pressed == 0 && index >= 0 && index < static_cast<int>(items.size()) ? index : -1;
}

}  // namespace ferrow
