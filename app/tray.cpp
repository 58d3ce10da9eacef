#include "app/tray.h"

#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "core/locale.h"

namespace ferrow {
namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}
// Menu and button titles treat & as a mnemonic marker; ours are plain text (the status line may
// hold another computer's name).
QString plain(const std::string& s) {
  return qs(s).replace(QLatin1Char('&'), QLatin1String("&&"));
}

struct item {
  command cmd;
  std::string title;
};

// The status menu's items whose actions exist, in the menu's order.
std::vector<item> menuItems() {
  std::string language = tr("语言");
  if (language != "Language") language += " / Language";
  return {{command::status, tr("正在连接…")},
          {command::pause, tr("暂停同步")},
          {command::code, tr("配对码…")},
          {command::permissions, tr("申请授权与检查…")},
          {command::pasteFolder, tr("选择接收文件夹…")},
          {command::chooseSource, tr("选择要发送的文件…")},
          {command::quit, tr("退出青岚")},
          {command::window, tr("显示青岚")},
          {command::activity, tr("运行日志…")},
          {command::addDevice, tr("添加设备…")},
          {command::language, language},
          {command::localOnly, tr("下次仅本机")},
          {command::devices, tr("设备与传输")},
          {command::history, tr("剪贴板历史")},
          {command::preferences, tr("设置")},
          {command::remote, tr("异地连接")},
          {command::sendFiles, tr("发送文件…")},
          {command::sendFolder, tr("发送文件夹…")},
          {command::transfers, tr("文件直传")},
          {command::receiving, tr("接收设置")},
          {command::update, tr("检查更新…")}};
}

// The home window. Closing it minimises it while there is no tray: it is the only way back into
// the app then. Its height follows its texts: a status line that wraps onto more lines makes it
// taller instead of being cut.
class homeWindow : public QWidget {
 public:
  explicit homeWindow(std::function<bool()> hasTray) : hasTray_(std::move(hasTray)) {}

  // Top-level windows do not grow for a wrapping label on their own (Qt gives up on a minimum
  // size once a height depends on the width), so the window asks its layout.
  void fit() {
    if (!layout()) return;
    int least = layout()->totalHeightForWidth(width());
    setMinimumSize(layout()->totalMinimumSize().width(), least);
    if (height() < least) resize(width(), least);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (hasTray_()) return;  // the icon leads back
    e->ignore();
    showMinimized();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (e->size().width() != e->oldSize().width()) fit();
  }
  bool event(QEvent* e) override {
    bool handled = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest) fit();
    return handled;
  }

 private:
  std::function<bool()> hasTray_;
};

}  // namespace

QIcon ferrowIcon() {
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0, 111, 106));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
  p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(18, 26), QPointF(46, 26));
  p.drawLine(QPointF(18, 40), QPointF(38, 40));
  p.end();
  return QIcon(pm);
}

trayHome::trayHome(trayHost& host) : host_(host) {
  menu_ = std::make_unique<QMenu>();
  for (const auto& it : menuItems()) {
    QAction* a = menu_->addAction(plain(it.title));
    if (it.cmd == command::status) a->setEnabled(false);
    QObject::connect(a, &QAction::triggered, [this, cmd = it.cmd] { host_.pressed(cmd); });
    items_[it.cmd] = a;
    titles_[it.cmd] = it.title;
  }
  tray_ = std::make_unique<QSystemTrayIcon>(ferrowIcon());
  tray_->setContextMenu(menu_.get());
  // Trays that give a left click to the app (XEmbed ones do) show the menu for it too.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
  hasTray_ = host_.trayPresent();
  if (hasTray_)
    tray_->show();
  else if (!host_.ownWindow())
    makeWindow();
  QObject::connect(&watch_, &QTimer::timeout, [this] { checkTray(); });
  watch_.start(std::chrono::milliseconds(trayCheckPeriod));
}

trayHome::~trayHome() = default;

void trayHome::makeWindow() {
  if (window_) return;
  window_ = std::make_unique<homeWindow>([this] { return hasTray_; });
  window_->setWindowIcon(ferrowIcon());
  window_->setWindowTitle(qs(title_));
  auto* layout = new QVBoxLayout(window_.get());
  for (const auto& it : menuItems()) {
    const std::string& title = titles_[it.cmd];
    if (it.cmd == command::status) {
      status_ = new QLabel(qs(title));
      status_->setTextFormat(Qt::PlainText);
      status_->setWordWrap(true);
      layout->addWidget(status_);
      continue;
    }
    auto* b = new QPushButton(plain(title));
    QObject::connect(b, &QPushButton::clicked, [this, cmd = it.cmd] { host_.pressed(cmd); });
    layout->addWidget(b);
    buttons_[it.cmd] = b;
  }
  window_->resize(std::max(320, layout->totalMinimumSize().width()), 1);
  static_cast<homeWindow*>(window_.get())->fit();
}

void trayHome::checkTray() {
  bool now = host_.trayPresent();
  if (now == hasTray_) return;
  hasTray_ = now;
  if (now) {
    // Into the new tray: shown again, the icon registers with it.
    tray_->hide();
    tray_->show();
    return;
  }
  tray_->hide();
  if (host_.ownWindow()) return host_.showOwnWindow();
  makeWindow();
  showWindow();
}

void trayHome::setTitle(const std::string& title) {
  title_ = title;
  tray_->setToolTip(qs(title));
  if (window_) window_->setWindowTitle(qs(title));
}

void trayHome::setItemTitle(command item, const std::string& title) {
  titles_[item] = title;
  if (auto it = items_.find(item); it != items_.end() && it->second->text() != plain(title))
    it->second->setText(plain(title));
  if (item == command::status && status_) status_->setText(qs(title));
  if (auto it = buttons_.find(item); it != buttons_.end()) it->second->setText(plain(title));
}

void trayHome::retranslate() {
  for (const auto& it : menuItems()) setItemTitle(it.cmd, it.title);
}

void trayHome::message(const std::string& title, const std::string& text) {
  if (hasTray_) tray_->showMessage(qs(title), qs(text), ferrowIcon());
}

void trayHome::showWindow(bool minimised) {
  if (!window_) return;
  if (minimised) {
    window_->showMinimized();
    return;
  }
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace ferrow
