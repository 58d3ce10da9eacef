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
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/locale.h"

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
W* put(W* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  w->show();  // a child added to a visible parent stays hidden otherwise
  return w;
}

void setFontPixels(QWidget* w, int size, bool bold) {
  QFont f = w->font();
  f.setPixelSize(size);
  f.setBold(bold);
  w->setFont(f);
}

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Each button carries its own style sheet, rebuilt from its fill and primary flag (buttons have no
// children it could leak into).
void applyLook(QPushButton* b) {
  QColor fill = b->property(fillProperty).value<QColor>();
  bool strong = b->property(primaryProperty).toBool();
  QColor down = fill;
  if (fill.alphaF() < 1)
    down.setAlphaF(std::min(1.0, fill.alphaF() * 2 + 0.05));
  else
    down = fill.darker(125);
  QString sheet = QStringLiteral(
                      "QPushButton { border: none; border-radius: %1px; padding: 0 8px; font-size: %2px;"
                      " font-weight: %3; background-color: %4;%5 }"
                      " QPushButton:pressed { background-color: %6; }"
                      " QPushButton:focus { border: 2px solid palette(highlight); }")
                      .arg(buttonCorner)
                      .arg(buttonFontSize)
                      .arg(strong ? QStringLiteral("bold") : QStringLiteral("normal"))
                      .arg(css(fill))
                      .arg(strong ? QStringLiteral(" color: white;") : QString())
                      .arg(css(down));
  if (strong) sheet += QStringLiteral(" QPushButton:disabled { color: rgba(255, 255, 255, 0.5); }");
  b->setStyleSheet(sheet);
}

QLabel* newLabel(QWidget* parent, std::string_view text) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(qs(text));
  return l;
}

}  // namespace

QColor namedColor(std::string_view name) {
  const QPalette pal = QApplication::palette();
  struct entry {
    std::string_view name;
    QPalette::ColorRole role;
  };
  static constexpr entry roles[] = {
      {"labelColor", QPalette::WindowText},        {"secondaryLabelColor", QPalette::PlaceholderText},
      {"windowBackgroundColor", QPalette::Window}, {"controlBackgroundColor", QPalette::Base},
      {"controlAccentColor", QPalette::Highlight},
  };
  if (name == "clearColor") return QColor(Qt::transparent);
  if (name == "whiteColor") return QColor(Qt::white);
  if (name == "blackColor") return QColor(Qt::black);
  for (const auto& e : roles)
    if (e.name == name) return pal.color(e.role);
  return {};
}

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
  std::string_view themeName = name;
  for (const auto& [from, to] : themeNames)
    if (from == name) themeName = to;
  if (themeName.empty()) return {};
  return QIcon::fromTheme(qs(themeName));
}

pane child(const pane& p, int x, int y, int w, int h) {
  return {put(new QWidget(p.view), x, y, w, h), p.pressed};
}

QLabel* label(const pane& p, bool bold, std::string_view text, int x, int y, int w, int h, int size) {
  auto* l = newLabel(p.view, text);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFontPixels(l, size, bold);
  if (!bold) l->setForegroundRole(QPalette::PlaceholderText);
  return put(l, x, y, w, h);
}

QPushButton* button(const pane& p, int tag, std::string_view title, int x, int y, int w) {
  auto* b = new QPushButton(plainTitle(title), p.view);
  b->setProperty(tagProperty, tag);
  b->setProperty(fillProperty, rgb(92, 141, 153, 0.13));
  b->setAutoDefault(false);
  applyLook(b);
  if (p.pressed)
    QObject::connect(b, &QPushButton::clicked, b, [b, tag, handler = p.pressed] { handler(b, tag); });
  return put(b, x, y, w, buttonHeight);
}

int tag(const QAbstractButton* b) {
  QVariant v = b ? b->property(tagProperty) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

fillBox::fillBox(QWidget* parent) : QWidget(parent) {}

QColor fillBox::fill() const {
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

fillBox* box(const pane& p, int x, int y, int w, int h, double corner, double alpha) {
  auto* b = new fillBox(p.view);
  styleBox(b, corner, alpha);
  return put(b, x, y, w, h);
}

void styleBox(fillBox* b, double corner, double alpha) {
  b->setLook(corner, alpha);
}

QFrame* rule(const pane& p, int x, int y, int w, int h) {
  auto* r = new QFrame(p.view);
  r->setFrameShape(h > w ? QFrame::VLine : QFrame::HLine);
  r->setFrameShadow(QFrame::Sunken);
  return put(r, x, y, w, h);
}

QLabel* icon(const pane& p, std::string_view symbolName, const QColor& tint, int x, int y, int size,
             int pointSize) {
  auto* l = new QLabel(p.view);
  l->setAlignment(Qt::AlignCenter);
  QIcon image = symbol(symbolName);
  if (!image.isNull()) {
    QPixmap pm = image.pixmap(QSize(pointSize, pointSize), l->devicePixelRatioF());
    if (tint.isValid() && !pm.isNull()) {
      QPainter painter(&pm);
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pm.rect(), tint);
    }
    l->setPixmap(pm);
  }
  return put(l, x, y, size, size);
}

QLabel* appIcon(const pane& p, int x, int y, int size) {
  auto* l = new QLabel(p.view);
  l->setAlignment(Qt::AlignCenter);
  QIcon image = QApplication::windowIcon();
  if (!image.isNull()) {
    QPixmap pm = image.pixmap(QSize(size, size), l->devicePixelRatioF());
    l->setPixmap(
        pm.scaled(QSize(size, size) * pm.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  return put(l, x, y, size, size);
}

QPushButton* deviceRow(const pane& p, std::string_view title, std::string_view detail,
                       std::string_view buttonTitle, int tag, int y, int width, int rowHeight) {
  int middle = y + rowHeight / 2;
  if (y > 0) rule(p, 46, y, width - 49);
  box(p, 2, middle - 17, 36, 34, 8, 0.12);
  icon(p, "desktopcomputer", rgb(12, 154, 141), 4, middle - 16, 32, 20);
  line(label(p, true, {}, 46, middle - 20, width - 184, 20, 14), title);
  line(label(p, false, {}, 46, middle + 1, width - 184, 19, 12), detail);
  QPushButton* b = primary(button(p, tag, buttonTitle, width - 132, middle - buttonHeight / 2, 132));
  b->setAccessibleName(qs(buttonTitle) + QLatin1Char(' ') + qs(title));
  return b;
}

void line(QLabel* l, std::string_view text) {
  QString full = qs(text);
  l->setWordWrap(false);
  l->setToolTip(full);
  l->setText(QFontMetrics(l->font()).elidedText(full, Qt::ElideRight, l->width()));
}

void buttonFill(QPushButton* b, const QColor& fill) {
  b->setProperty(fillProperty, fill);
  applyLook(b);
}

QPushButton* primary(QPushButton* b) {
  b->setProperty(primaryProperty, true);
  buttonFill(b, rgb(0, 111, 106));
  return b;
}

std::unique_ptr<QWidget> panel(int height) {
  auto w = std::make_unique<QWidget>();
  w->setFixedSize(panelWidth, height);
  return w;
}

QWidget* place(QWidget* parent, QWidget* view, int x, int bottom, int w, int h) {
  view->setParent(parent);
  return put(view, x, parent->height() - bottom - h, w, h);
}

QLabel* caption(QWidget* parent, std::string_view text, int bottom) {
  auto* l = newLabel(parent, text);
  l->setWordWrap(true);
  setFontPixels(l, buttonFontSize, false);
  l->setForegroundRole(QPalette::PlaceholderText);
  place(parent, l, 0, bottom, panelWidth, 22);
  return l;
}

QLineEdit* field(QWidget* parent, std::string_view text, int bottom) {
  auto* f = new QLineEdit(qs(text), parent);
  place(parent, f, 0, bottom, panelWidth, 26);
  return f;
}

QCheckBox* checkbox(QWidget* parent, std::string_view title, bool on, int bottom) {
  auto* c = new QCheckBox(plainTitle(title), parent);
  c->setChecked(on);
  place(parent, c, 0, bottom, panelWidth, 26);
  return c;
}

QComboBox* popup(QWidget* parent, const std::vector<std::string>& items, int selected, int bottom) {
  auto* c = new QComboBox(parent);
  for (std::size_t i = 0; i < items.size(); ++i)
    c->addItem(QString::number(i + 1) + QStringLiteral("  ·  ") + qs(items[i]));
  if (selected >= 0 && selected < c->count()) c->setCurrentIndex(selected);
  place(parent, c, 0, bottom, panelWidth, 30);
  return c;
}

alertDialog::alertDialog(std::string_view title, std::string_view message) {
  setObjectName(QStringLiteral("alert"));
  setWindowTitle(qs(title));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 16);
  outer->setSpacing(16);
  QIcon image = QApplication::windowIcon();
  if (!image.isNull()) {
    auto* i = new QLabel(this);
    i->setPixmap(image.pixmap(QSize(48, 48), devicePixelRatioF()));
    outer->addWidget(i, 0, Qt::AlignTop);
  }
  body_ = new QVBoxLayout();
  body_->setSpacing(8);
  outer->addLayout(body_, 1);
  auto* heading = newLabel(this, title);
  heading->setWordWrap(true);
  setFontPixels(heading, buttonFontSize, true);
  body_->addWidget(heading);
  if (!message.empty()) {
    auto* text = newLabel(this, message);
    text->setWordWrap(true);
    text->setMinimumWidth(260);
    setFontPixels(text, 12, false);
    body_->addWidget(text);
  }
  buttons_ = new QHBoxLayout();
  buttons_->addStretch(1);
  body_->addSpacing(8);
  body_->addLayout(buttons_);
}

alertDialog::~alertDialog() {
  setAccessory(nullptr);
}

QPushButton* alertDialog::addButton(std::string_view title) {
  auto* b = new QPushButton(plainTitle(title), this);
  int index = count_++;
  b->setObjectName(QStringLiteral("button%1").arg(index));
  // Right to left from the first, which is also the default (Return).
  buttons_->insertWidget(1, b);
  if (index == 0) b->setDefault(true);
  connect(b, &QPushButton::clicked, this, [this, index] { finish(index); });
  return b;
}

void alertDialog::setAccessory(QWidget* view) {
  // The caller owns the accessory and reads its controls after the dialog ran.
  if (accessory_) {
    accessory_->setParent(accessoryParent_);
    if (accessoryParent_) accessory_->show();
  }
  accessory_ = view;
  if (!view) return;
  accessoryParent_ = view->parentWidget();
  body_->insertWidget(body_->count() - 2, view);
  view->show();
}

int alertDialog::run() {
  code_ = -1;
  exec();
  return code_;
}

void alertDialog::finish(int code) {
  code_ = code;
  accept();
}

void alertDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  raise();
  activateWindow();
}

std::unique_ptr<alertDialog> alert(std::string_view title, std::string_view message) {
  return std::make_unique<alertDialog>(title, message);
}

int modal(QWidget* accessory, std::string_view title, std::string_view message,
          const std::vector<std::string>& buttons, const std::function<bool()>& over) {
  auto a = alert(title, message);
  a->setAccessory(accessory);
  for (const auto& b : buttons) a->addButton(b);
  QTimer watch(a.get());
  if (over) {
    QObject::connect(&watch, &QTimer::timeout, a.get(), [&] {
      if (over()) a->finish(endedWhenOver);
    });
    watch.start(200);
  }
  return a->run();
}

void endModal(QWidget* control) {
  if (auto* a = control ? dynamic_cast<alertDialog*>(control->window()) : nullptr)
    a->finish(endedByAccessory);
}

int choose(std::string_view title, std::string_view message, std::string_view confirm,
           const std::vector<std::string>& items) {
  if (items.empty()) return -1;
  auto area = panel(36);
  QComboBox* list = popup(area.get(), items, 0, 2);
  int pressed = modal(area.get(), title, message, {std::string(confirm), tr("取消")});
  int index = list->currentIndex();
  return pressed == 0 && index >= 0 && index < static_cast<int>(items.size()) ? index : -1;
}

}  // namespace ferrow
