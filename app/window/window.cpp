/*
 * Builds the main window and keeps it in step with the app. Widgets are placed once at fixed
 * positions, and a button press goes out as a command through the handler given to the
 * constructor. refreshWindow then takes one snapshot of the app and passes it through the nearby
 * list, the button states, the log, the labels and the transfer rows; several of these remember
 * what they last wrote and skip equal values. A change of language throws the widgets away and
 * builds them again, so the pointers and caches tied to them are reset together.
 */
#include "app/window/window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include <fmt/printf.h>

#include "app/actions.h"
#include "app/window/drop.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "direct/members/members.h"
#include "direct/net/adapters.h"
#include "platform/desktop.h"

namespace ferrow {
namespace {

// Places in window coordinates. Page contents are measured from the drop area's corner instead, so
// a label at x 22 on a page lies at 24 + 22 = 46 in the window.
constexpr int dropX = 24;
constexpr int dropY = 112;
constexpr int footerY = 455;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Closing hides the window where the tray still holds the app; without a tray it is the app's
// home, so it only goes to the task bar.
class homeWidget : public QWidget {
 public:
  explicit homeWidget(std::function<bool()> hasTray) : hasTray_(std::move(hasTray)) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Refused in both cases: the widgets outlive a close, and mainWindow goes on refreshing them
    // through the pointers it holds.
    e->ignore();
    // Asked again at every close rather than remembered, so the answer is the current one. An
    // empty function counts as no tray.
    if (hasTray_ && hasTray_())
      hide();
    else
      showMinimized();
  }

 private:
  std::function<bool()> hasTray_;
};

// A rounded frame in one colour: the header's status background.
class tintFrame : public QWidget {
 public:
  tintFrame(QWidget* parent, double corner) : QWidget(parent), corner_(corner) {}
  void setColor(const QColor& c) {
    // Refreshes may pass the same colour again, and this saves the repaint. The stored colour
    // starts out invalid, so the first real one gets through.
    if (c == color_) return;
    color_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawRoundedRect(QRectF(rect()), corner_, corner_);
  }

 private:
  double corner_;
  QColor color_;
};

// Sets both text roles, so the accent shows whichever of the two a label draws its text with.
void setAccent(QWidget* w, const QColor& accent) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, accent);
  p.setColor(QPalette::PlaceholderText, accent);
  w->setPalette(p);
}

void setOpacity(QWidget* w, double opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (opacity >= 1) {
    // Full opacity removes the effect instead of setting it to 1, because a widget with an effect
    // is drawn through an extra pixmap. Qt deletes the old effect here, so the pointer must not be
    // used afterwards.
    if (effect) w->setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

// A title longer than its button in some language is set a little smaller, down to 11 px, so the
// button keeps the window's geometry and still shows all of it.
void fitTitle(QPushButton* b) {
  static const QString marker = QStringLiteral(" /*fit*/");
  QString sheet = b->styleSheet();
  // What follows the marker was added by an earlier call. It is cut off before measuring, so calls
  // do not pile up rules and a shorter title can return to the full size.
  if (int at = sheet.indexOf(marker); at >= 0) sheet.truncate(at);
  b->setStyleSheet(sheet);
  // Measures against the button's present width, so call this after the geometry, text or icon has
  // been set. The loop ends at the first size that fits; at 11 px the title stays as it is, even
  // if still too wide.
  for (int px = buttonFontSize - 1; px >= 11 && b->sizeHint().width() > b->width(); --px)
    b->setStyleSheet(sheet + marker + QStringLiteral(" QPushButton { font-size: %1px; }").arg(px));
}

// The mark that tells page tabs from other buttons: buildHeader sets it and pageTabFactory looks
// for it.
constexpr const char* tabProperty = "ferrowPageTab";

// A page tab as a screen reader should meet it: a page tab, selected while its page shows, that
// can be pressed; not the check box Qt makes of a checkable button.
class pageTabAccessible : public QAccessibleWidget {
 public:
  explicit pageTabAccessible(QPushButton* b) : QAccessibleWidget(b, QAccessible::PageTab) {}
  QString text(QAccessible::Text t) const override {
    // In a button's text "&&" stands for one visible "&"; a screen reader should get the single
    // character.
    if (t == QAccessible::Name) return button()->text().replace(QLatin1String("&&"), QLatin1String("&"));
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    // Put in front of the inherited actions, so pressing is the first one offered. doAction
    // handles this name itself and passes the others on.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction())
      button()->click();
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  // The cast holds because pageTabFactory makes this interface for a QPushButton and nothing else.
  QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

// Qt may ask this about any object. A null answer means "not mine" and leaves the object to the
// other factories and Qt's own; an object without the property gives false and takes that way too.
QAccessibleInterface* pageTabFactory(const QString&, QObject* o) {
  auto* b = qobject_cast<QPushButton*>(o);
  return b && b->property(tabProperty).toBool() ? new pageTabAccessible(b) : nullptr;
}

// One line, cut to the label, the whole text as tooltip and to a screen reader.
void oneLine(QLabel* l, const std::string& text) {
  line(l, text);
  l->setAccessibleName(qs(text));
}

}  // namespace

// The pages' frame, which takes files dropped from a file manager for direct send: a list of local
// files (text/uri-list), all of them or nothing.
class dropArea : public QWidget {
 public:
  dropArea(QWidget* parent, mainWindow& w) : QWidget(parent), w_(w) { setAcceptDrops(true); }

 protected:
  // Asked again on enter, on each move and at the drop, since a pause or a lost session can change
  // the answer during the drag. The drag's paths are read last, after the simpler tests have
  // passed.
  bool takes(QDropEvent* e) const {
    return (e->possibleActions() & Qt::CopyAction) && w_.dropAllowed() &&
           !droppedPaths(e->mimeData()).empty();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!takes(e)) return e->ignore();
    // Forces a copy even if the source proposed a move: a file manager told that the move was done
    // could remove the user's originals.
    e->setDropAction(Qt::CopyAction);
    e->accept();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!takes(e)) return e->ignore();
    e->setDropAction(Qt::CopyAction);
    e->accept();
  }
  void dropEvent(QDropEvent* e) override {
    if (!takes(e)) return e->ignore();
    e->setDropAction(Qt::CopyAction);
    e->accept();
    w_.dropped(droppedPaths(e->mimeData()));
  }

 private:
  mainWindow& w_;
};

mainWindow::mainWindow(controller& c, commandHandler pressed, std::function<bool()> hasTray)
    : c_(c), pressed_(std::move(pressed)), hasTray_(std::move(hasTray)) {
  updateTitle_ = tr("检查更新…");
  build();
  page(windowPage::overview);
  // Fills labels and button states before the window can appear. With a background start the
  // window is complete but stays hidden until showWindow is called.
  refreshWindow();
  if (!c_.background) showWindow();
}

mainWindow::~mainWindow() = default;

pane mainWindow::panel(QWidget* view) {
  // The toolkit's buttons carry a command's value as their tag.
  return {view, [this](QAbstractButton* b, int tag) { pressed_(b, static_cast<command>(tag)); }};
}

// Registers the button under its command and page. One command may have buttons on several pages,
// such as sendFiles on overview and transfers; header and footer buttons belong to no page and
// pass nullopt.
QPushButton* mainWindow::addButton(const pane& p, command cmd, const std::string& title, rect r,
                                   std::optional<windowPage> where) {
  QPushButton* b = button(p, static_cast<int>(cmd), title, r);
  buttons_.insert({cmd, {where, b}});
  fitTitle(b);
  return b;
}

// An exact match of command and page wins. Without a page, a button from any page will do, so
// buttonAt(command::pasteFolder) finds the one on the overview. With a page that has no such
// button the result is null, and most callers use the result unchecked, so a command and page they
// name must be built first.
QPushButton* mainWindow::buttonAt(command cmd, std::optional<windowPage> where) const {
  auto [from, to] = buttons_.equal_range(cmd);
  for (auto it = from; it != to; ++it)
    if (it->second.first == where) return it->second.second;
  return from != to && !where ? from->second.second : nullptr;
}

void mainWindow::build() {
  // Qt keeps the factories of the process; the tabs' one goes in once.
  static const bool tabsAccessible = (QAccessible::installFactory(pageTabFactory), true);
  (void)tabsAccessible;
  window_ = std::make_unique<homeWidget>(hasTray_);
  window_->setObjectName(QStringLiteral("mainWindow"));
  window_->setFixedSize(windowWidth, windowHeight);
  window_->setWindowTitle(qs(tr("青岚 %s", c_.updates.client.Current)));
  window_->setWindowIcon(QApplication::windowIcon());
  window_->setAutoFillBackground(true);
  window_->setAccessibleName(window_->windowTitle());
  if (QScreen* s = QGuiApplication::primaryScreen())
    window_->move(s->availableGeometry().center() - QPoint(windowWidth / 2, windowHeight / 2));
  buildHeader();
  drop_ = new dropArea(window_.get(), *this);
  drop_->setObjectName(QStringLiteral("dropArea"));
  const rect whole{0, 0, pageWidth, pageHeight};
  drop_->setGeometry(whole.moved(dropX, dropY).q());
  // No press handler here: this pane only carries the background and the pages, and each page gets
  // its own handler from panel.
  pane dropPane{drop_, {}};
  box(dropPane, whole, 12, 0);
  // The pages lie on top of each other at the same place; page() shows one and hides the rest.
  for (QWidget*& view : pages_) view = child(dropPane, whole).view;
  buildOverview(pageView(windowPage::overview));
  buildTransfers(pageView(windowPage::transfers));
  buildConnections(pageView(windowPage::connections));
  buildActivity(pageView(windowPage::activity));
  buildFooter();
}

void mainWindow::buildHeader() {
  pane top = panel(window_.get());
  // The application menu: on Linux a button on the app's icon.
  auto* menuButton = new QToolButton(window_.get());
  menuButton->setIcon(QApplication::windowIcon());
  menuButton->setIconSize(QSize(40, 40));
  menuButton->setAutoRaise(true);
  const rect menuPlace{22, 13, 40, 40};
  menuButton->setGeometry(menuPlace.q());
  menuButton->setPopupMode(QToolButton::InstantPopup);
  menuButton->setStyleSheet(
      QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
  menuButton->setAccessibleName(qs(tr("青岚")));
  auto* appMenu = new QMenu(menuButton);
  QObject::connect(appMenu->addAction(qs(tr("显示青岚"))), &QAction::triggered, window_.get(),
                   [this] { pressed_(nullptr, command::window); });
  QAction* closeItem = appMenu->addAction(qs(tr("关闭窗口")));
  closeItem->setShortcuts(QKeySequence::Close);
  QObject::connect(closeItem, &QAction::triggered, window_.get(), [this] { window_->close(); });
  QAction* quitItem = appMenu->addAction(qs(tr("退出青岚")));
  quitItem->setShortcuts(QKeySequence::Quit);
  QObject::connect(quitItem, &QAction::triggered, window_.get(),
                   [this] { pressed_(nullptr, command::quit); });
  // The menu's items are the window's keys too: a second action with the same key would make
  // both ambiguous, and neither would fire.
  menuButton->setMenu(appMenu);

  appName_ = label(top, true, tr("青岚"), {menuPlace.right() + 8, 19, 157, 34}, 22);

  auto [langPlace, statusPlace] = row(224, 15, {178, 200}, 10);

  // The clamp keeps the index within entries 0 to 8 of the table: a setting of 12 would show the
  // name of entry 8.
  std::string language(languages[static_cast<std::size_t>(std::clamp(currentLanguage(), 0, 8))].name);
  QPushButton* lang = addButton(top, command::language, "  " + language, langPlace, std::nullopt);
  buttonFill(lang, roleColor(colorRole::none));
  lang->setIcon(symbol("globe"));
  lang->setIconSize(QSize(14, 14));
  // Fitted a second time because addButton measured the title before the icon took its share of
  // the width.
  fitTitle(lang);
  std::string tip = tr("语言");
  // The English word is added in other languages, so someone who cannot read the current one can
  // still find the switch.
  if (tip != "Language") tip += " / Language";
  lang->setToolTip(qs(tip));
  lang->setAccessibleName(qs(tip + ": " + language));

  auto* frame = new tintFrame(window_.get(), 9);
  frame->setGeometry(statusPlace.q());
  statusFrame_ = frame;
  live_[liveHeader] =
      label(top, true, {}, {statusPlace.x + 6, statusPlace.y + 9, statusPlace.w - 12, 22}, 13);
  live_[liveHeader]->setAlignment(Qt::AlignCenter);
  // The text is a sibling of the tinted frame, not its child, and has to stay above it to be seen.
  live_[liveHeader]->raise();

  const std::pair<command, std::string> tabs[windowPageCount] = {{command::overview, tr("概览")},
                                                                 {command::transfers, tr("文件直传")},
                                                                 {command::connections, tr("连接与同步")},
                                                                 {command::activity, tr("运行日志")}};
  auto tabPlaces = row(24, 65, {144, 144, 144, 144}, 4);
  static_assert(tabPlaces.size() == windowPageCount);
  for (std::size_t i = 0; i < windowPageCount; ++i) {
    QPushButton* t = addButton(top, tabs[i].first, tabs[i].second, tabPlaces[i], std::nullopt);
    t->setCheckable(true);
    // Must be set before the interface is looked up below: the factory reads this property to
    // decide whether the button is a tab.
    t->setProperty(tabProperty, true);
    // Made as a plain button when it was shown; made again as a tab on the next look.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(t))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    // A click toggles the tab; the page shown decides whether it is checked.
    QObject::connect(t, &QPushButton::clicked, window_.get(), [this] { styleTabs(); });
    tabs_[i] = t;
  }
}

void mainWindow::buildOverview(QWidget* view) {
  pane p = panel(view);
  // Texts one below the other; those that share a place show by turns (see updateActions).
  rect headline{22, 20, 544, 26};
  rect subtitle = headline.below(8, 23);
  rect ruleLine = subtitle.below(10, 1);
  rect statusLine = ruleLine.below(12, 39);
  rect fileStatus = statusLine.below(1, 24);
  live_[liveHeadline] = label(p, true, tr("正在连接同组设备…"), headline, 17);
  live_[liveSubtitle] = label(p, false, {}, subtitle, 13);
  rule(p, ruleLine);
  live_[liveStatusLine] = label(p, false, {}, statusLine, 13);
  live_[liveFileStatus] = label(p, false, {}, fileStatus, 13);
  intro_ =
      label(p, true, tr("已自动识别网络。选择电脑即可配对，优先使用局域网。"), statusLine.below(9, 58), 14);
  live_[liveRecent] = label(p, true, {}, fileStatus.below(12, 23), 14);
  // The nearby list in its frame, over the texts below the rule.
  rect nearby{18, ruleLine.bottom() + 8, 552, 118};
  nearbyFrame_ = box(p, nearby, 9, 0.055);
  nearbyArea_ = discoveryScroll(view, nearby.inset(7, 5));
  nearbyArea_->setAccessibleName(qs(tr("附近设备")));
  // The list asks for candidates through this function instead of holding them. Without direct
  // networking it gets an empty list.
  nearby_ = std::make_unique<nearbyList>(
      nearbyArea_, [this] { return c_.direct ? c_.direct->candidates() : std::vector<candidatePtr>{}; },
      [this](QAbstractButton*, const candidatePtr& cand) { pickNearby(cand); });
  // Below the frame the connected row of buttons, or the one for finding a computer, in one place.
  int buttonsY = nearby.bottom() + 14;
  auto [send, paste] = row(headline.x, buttonsY, {266, 266}, 12);
  fitTitle(primary(addButton(p, command::sendFiles, tr("发送文件…"), send, windowPage::overview)));
  QPushButton* pasteButton =
      addButton(p, command::pasteFolder, tr("粘贴到文件夹…"), paste, windowPage::overview);
  pasteButton->setToolTip(qs(tr("等待文件通知。复制后请保持来源电脑在线。")));
  // Both sets of buttons start at the same height and fill the same 544 px: 266 + 12 + 266 for the
  // connected pair, 188 + 12 + 166 + 12 + 166 for these three. updateActions must never show both
  // sets, or they would overlap.
  auto [add, remote, code] = row(headline.x, buttonsY, {188, 166, 166}, 12);
  fitTitle(primary(addButton(p, command::addDevice, tr("添加设备…"), add, windowPage::overview)));
  addButton(p, command::remote, tr("异地连接"), remote, windowPage::overview);
  addButton(p, command::connections, tr("同步码"), code, windowPage::overview);
  live_[liveHint] = label(p, false, {}, {20, send.bottom() + 14, 548, 41}, 12);
  live_[liveHint]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void mainWindow::buildTransfers(QWidget* view) {
  pane p = panel(view);
  // The rows of buttons above and below the list share their columns.
  constexpr int columns[] = {176, 182, 178};
  auto [sendPlace, folderPlace, receivingPlace] = row(16, 14, columns, 10);
  fitTitle(primary(addButton(p, command::sendFiles, tr("发送文件…"), sendPlace, windowPage::transfers)));
  addButton(p, command::sendFolder, tr("发送文件夹…"), folderPlace, windowPage::transfers);
  addButton(p, command::receiving, tr("接收设置"), receivingPlace, windowPage::transfers);
  rect ruleLine{16, sendPlace.bottom() + 12, 556, 1};
  rule(p, ruleLine);
  transfersPage_.empty = label(p, false, {}, {24, 144, 540, 63}, 14);
  transfersPage_.empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  const rect firstRow = ruleLine.below(1, 49);
  // The rows are made once and reused: drawTasks puts task i into row i and hides the rest. No
  // widget is created while transfers run.
  for (int i = 0; i < transferRows; ++i) {
    transferRow& r = transfersPage_.rows[static_cast<std::size_t>(i)];
    pane row = child(p, firstRow.nth(i));
    const rect inside{0, 0, firstRow.w, firstRow.h};
    rect title{12, 4, inside.w - 24, 20};
    r.frame = box(row, inside, 6, 0.055);
    r.title = label(row, true, {}, title, 13);
    r.detail = label(row, false, {}, title.below(1, 19), 12);
    // Starts with no width; drawTasks sets it from the share of bytes done.
    r.bar = box(row, {0, inside.h - 3, 0, 2}, 1, 0.8);
    // Covers the whole row and is made last, so it lies above the texts and takes the click. Its
    // command carries the row number, which windowAction gets back with transferRowOf.
    r.select = button(row, static_cast<int>(transferRowCommand(i)), {}, inside);
    r.select->setFixedHeight(inside.h);
    buttonFill(r.select, roleColor(colorRole::none));
    row.view->hide();
  }
  auto [cancel, open, clear] = row(16, 276, columns, 10);
  transfersPage_.cancel =
      addButton(p, command::cancelTransfer, tr("取消传输"), cancel, windowPage::transfers);
  transfersPage_.open = addButton(p, command::openFolder, tr("打开文件夹"), open, windowPage::transfers);
  transfersPage_.clear = addButton(p, command::clearTransfers, tr("清空记录"), clear, windowPage::transfers);
}

void mainWindow::buildConnections(QWidget* view) {
  pane p = panel(view);
  rect content{22, 21, 544, 24};  // the column of texts
  label(p, true, tr("同步码"), {content.x, content.y, 138, content.h}, 14);
  // Aligned to the right edge of the text column: x is 22 + 544 - 184 = 382, and the network
  // button, 150 wide with a gap of 10, starts at 222.
  rect code{content.right() - 184, 13, 184, buttonHeight};
  addButton(p, command::code, tr("配对码…"), code, windowPage::connections);
  addButton(p, command::checkNetwork, tr("检查网络…"), {code.x - 10 - 150, code.y, 150, code.h},
            windowPage::connections);
  rect addresses{content.x, 58, content.w, 40};
  // Left empty here and filled by refreshAddresses with up to two lines: this computer's
  // addresses, then the first path. The text can be selected, so an address can be copied.
  addresses_ = label(p, false, {}, addresses, 13);
  addresses_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  rect ruleLine = addresses.below(5, 1);
  rule(p, ruleLine);
  rect heading = ruleLine.below(13, 24);
  rect what = heading.below(5, 42);
  rect access = what.below(4, 31);
  rect hint = access.below(3, 41);
  label(p, true, tr("同步内容"), heading, 14);
  label(p, false, tr("文字和图片自动同步。文件先共享名称与大小，读取内容时才传输。"), what, 13);
  live_[liveAccess] = label(p, true, {}, access, 13);
  label(p, false, tr("在文件管理器中用 Ctrl+C / Ctrl+V。对方先看到名称和大小，读取时才传内容。"), hint, 12);
  auto [permissions, remote, add] = row(content.x, hint.bottom() + 7, {194, 166, 164}, 10);
  addButton(p, command::permissions, tr("申请授权与检查…"), permissions, windowPage::connections);
  addButton(p, command::remote, tr("异地连接"), remote, windowPage::connections);
  addButton(p, command::addDevice, tr("添加设备…"), add, windowPage::connections);
}

void mainWindow::buildActivity(QWidget* view) {
  pane p = panel(view);
  rect content{20, 20, 548, 24};  // the log's width
  label(p, true, tr("运行日志"), {content.x, content.y, 208, content.h}, 15);
  auto [copyPlace, clearPlace] = row(242, 13, {160, 156}, 10);
  QPushButton* copy = addButton(p, command::copyLog, tr("复制日志"), copyPlace, windowPage::activity);
  copy->setToolTip(qs(tr("复制全部日志")));
  addButton(p, command::clearLog, tr("清空记录"), clearPlace, windowPage::activity);
  rect ruleLine{content.x, 59, content.w, 1};
  rule(p, ruleLine);
  const rect firstLine = ruleLine.below(8, 20);
  // A fixed set of labels shows one page of the log. Paging changes their texts, not the labels
  // themselves.
  for (int i = 0; i < activityLines; ++i) {
    QLabel* l = label(p, false, {}, firstLine.nth(i), 13);
    l->setForegroundRole(QPalette::WindowText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_[static_cast<std::size_t>(i)] = l;
  }
  // Newer at the left, older at the right, below the lines.
  rect newer{content.x, 275, 160, buttonHeight};
  addButton(p, command::newer, tr("最新记录"), newer, windowPage::activity);
  // Shifted by 548 - 160 = 388, so its right edge meets the end of the rule above.
  addButton(p, command::older, tr("更早记录"), newer.moved(content.w - newer.w, 0), windowPage::activity);
}

void mainWindow::buildFooter() {
  pane p{window_.get(), [this](QAbstractButton* b, int tag) {
           // The settings menu is opened here because it needs the pressed button to find its
           // place on the screen; the other commands go to the common handler.
           if (auto cmd = static_cast<command>(tag); cmd == command::settingsMenu)
             showSettingsMenu(b);
           else
             pressed_(b, cmd);
         }};
  auto [pause, devices, localOnly, settingsPlace] = row(24, footerY, {174, 106, 152, 126}, 10);
  // The title comes from the current state, not a fixed default: after a change of language the
  // button is made anew, perhaps while sync is paused.
  addButton(p, command::pause, c_.paused.load() ? tr("继续同步") : tr("暂停同步"), pause, std::nullopt);
  addButton(p, command::devices, tr("设备"), devices, std::nullopt);
  addButton(p, command::localOnly, c_.clipboard.board.privateArmed ? tr("取消仅本机") : tr("下次仅本机"),
            localOnly, std::nullopt);
  QPushButton* settings =
      addButton(p, command::settingsMenu, tr("设置") + "  ▾", settingsPlace, std::nullopt);
  // Without this name a screen reader would take the button's text, including the arrow.
  settings->setAccessibleName(qs(tr("设置")));
}

void mainWindow::setTitle(const std::string&) {
  // The window keeps its own title; the header shows the state.
}

void mainWindow::retranslate() {
  if (!window_) return;
  // Read before the old window goes, so the new one can take over its place and state.
  bool shown = window_->isVisible(), minimised = window_->isMinimized();
  QPoint at = window_->pos();
  // What points into the old widgets goes with them; what follows the app comes back on refresh.
  menu_.reset();
  nearby_.reset();
  pages_ = {};
  tabs_ = {};
  buttons_.clear();
  live_ = {};
  // Emptied along with the labels: writeLive skips a text equal to the cached one, and a new label
  // would stay blank if its text had not changed.
  labelCache_ = {};
  // Besides making updateActions run in full, the empty cache makes refreshPalette colour the new
  // widgets although light or dark has not changed.
  actionsCache_.reset();
  headerAccessible_.reset();
  appName_ = intro_ = addresses_ = nullptr;
  statusFrame_ = nearbyFrame_ = nullptr;
  nearbyArea_ = nullptr;
  transfersPage_ = {};
  rowTexts_ = {};
  log_ = {};
  logText_.clear();
  logWritten_ = false;
  lastAddresses_.reset();
  drop_ = nullptr;
  window_.reset();
  updateTitle_ = tr("检查更新…");
  build();
  window_->move(at);
  page(page_);
  refreshWindow();
  // A window hidden in the tray stays hidden. Qt counts a minimised window as visible, so that one
  // gets here and goes back to the task bar instead of opening in front of the user.
  if (shown) minimised ? window_->showMinimized() : window_->show();
}

void mainWindow::setItemTitle(command item, const std::string& title) {
  // Only remembered: the update item exists just while the settings menu does, and the next menu
  // built takes this title.
  if (item == command::update) updateTitle_ = title;
  if (item != command::pause && item != command::localOnly) return;
  // Compared in the escaped form the button holds, where "A & B" is "A && B". Comparing the plain
  // title would find a difference each time and fit the button again for nothing.
  if (QPushButton* b = buttonAt(item); b && b->text() != qs(title).replace('&', QLatin1String("&&"))) {
    b->setText(qs(title).replace('&', QLatin1String("&&")));
    fitTitle(b);
  }
}

void mainWindow::writeLive(liveLabel which, const std::string& text) {
  auto& cached = labelCache_[static_cast<std::size_t>(which)];
  // An empty cache entry means the label was never written, so even an empty text gets through the
  // first time.
  if (cached && *cached == text) return;
  cached = text;
  ++liveWrites_;
  QLabel* l = live_[which];
  // These two wrap, so they get their whole text; the other labels are cut to a single line.
  if (which == liveStatusLine || which == liveHint) {
    l->setText(qs(text));
    l->setToolTip(qs(text));
  } else {
    oneLine(l, text);
  }
}

void mainWindow::refreshAddresses() {
  auto now = c_.clipboard.now();
  // The address lookup runs on the first call and then again once addressRefresh has passed;
  // refreshes in between reuse its results. The paths further down are read on every call.
  if (!lastAddresses_ || now - *lastAddresses_ >= addressRefresh) {
    lastAddresses_ = now;
    // Members are asked for only while someone can see the result: not when paused and not when
    // the window is hidden.
    if (c_.direct && !c_.paused.load() && window_->isVisible())
      refreshMembers(*c_.direct, false, c_.directOptions.members);
    std::vector<std::string> ips = c_.direct ? c_.direct->ownIPs() : localIPs();
    std::string joined;
    for (const auto& ip : ips) joined += (joined.empty() ? "" : tr("、")) + ip;
    ownAddresses_ = tr("本机 IPv4   %s", joined);
    localPaths_ = c_.direct ? c_.direct->paths() : std::vector<localPath>{};
  }
  // The sessions' paths follow every refresh: their round trips and speeds change while the page
  // is open. The adapters they are matched with are looked up with the addresses above.
  std::string text = ownAddresses_, all = ownAddresses_;
  auto settings = c_.settings.get();
  std::vector<std::string> paths;
  for (const auto& p : c_.sessions.live())
    paths.push_back(display(*settings, p->remote) + "   " + pathText(pathOf(*p, localPaths_)));
  // Sorted so that the line shown in the label does not jump when the sessions change their order.
  std::sort(paths.begin(), paths.end());
  if (!paths.empty()) {
    // The label has room for one path and counts the rest: with three paths it shows the first and
    // then +2.
    text += "\n" + paths.front() + (paths.size() > 1 ? "   +" + std::to_string(paths.size() - 1) : "");
    for (const auto& p : paths) all += "\n" + p;
  }
  // The tooltip holds every path: it is what decides whether anything changed.
  if (all == shownAddresses_) return;
  shownAddresses_ = all;
  addresses_->setText(qs(text));
  addresses_->setToolTip(qs(tr("局域网与虚拟组网") + "\n" + all));
}

void mainWindow::refreshWindow() {
  if (!window_) return;
  refreshAddresses();
  windowFacts f = gatherFacts(c_);
  // gatherFacts leaves the nearby fields unset. They are filled in here, before actionsOf and
  // liveTexts read them.
  f.nearby = nearby_->refresh(f.discoveryWanted);
  f.nearbyFromTool = std::any_of(nearby_->shown().begin(), nearby_->shown().end(),
                                 [](const candidatePtr& cand) { return !cand->provider.empty(); });
  // Has to come before updateActions: it takes an empty actions cache as the sign that the widgets
  // are new, and updateActions fills that cache.
  refreshPalette();
  updateActions(actionsOf(f));
  refreshActivity();
  // Set on each refresh because the pasteable offer is not part of windowActions: a new offer
  // alone would not get past the comparison in updateActions.
  if (QPushButton* paste = buttonAt(command::pasteFolder))
    paste->setEnabled(f.home.connected && f.validOffer);
  auto texts = liveTexts(c_, f);
  for (int i = 0; i < liveLabelCount; ++i)
    writeLive(static_cast<liveLabel>(i), texts[static_cast<std::size_t>(i)]);
  // Comes after the labels are written, since writing the header also makes its visible text the
  // accessible name, which this replaces with the spelled-out count.
  std::string spoken = headerAccessibleName(f, texts[liveHeader]);
  if (headerAccessible_ != spoken) {
    headerAccessible_ = spoken;
    live_[liveHeader]->setAccessibleName(qs(spoken));
  }
  drawTasks();
}

void mainWindow::updateActions(const windowActions& a) {
  // An empty cache equals nothing, so the first call after a build always sets everything.
  if (actionsCache_ == a) return;
  actionsCache_ = a;
  for (command cmd : {command::addDevice, command::remote})
    buttonAt(cmd, windowPage::overview)->setVisible(!a.connected && !a.stopped);
  // Differs from the two buttons above: it stays while sync is paused. Paused counts as not
  // connected, so then this is the only button left in that place.
  buttonAt(command::connections, windowPage::overview)->setVisible(!a.connected);
  buttonAt(command::addDevice, windowPage::connections)->setEnabled(!a.stopped);
  buttonAt(command::localOnly)->setEnabled(!a.stopped);
  for (QWidget* w : std::initializer_list<QWidget*>{buttonAt(command::sendFiles, windowPage::overview),
                                                    buttonAt(command::pasteFolder), live_[liveRecent],
                                                    live_[liveFileStatus]})
    w->setVisible(a.connected);
  // All three follow send, not connected: a connected computer that is refused or cannot take
  // parcels leaves them disabled.
  for (QPushButton* b : {buttonAt(command::sendFiles, windowPage::overview),
                         buttonAt(command::sendFiles, windowPage::transfers),
                         buttonAt(command::sendFolder, windowPage::transfers)})
    b->setEnabled(a.send);
  for (windowPage where : {windowPage::overview, windowPage::transfers})
    setOpacity(buttonAt(command::sendFiles, where), a.send ? 1 : 0.45);
  nearbyFrame_->setVisible(a.nearby);
  nearbyArea_->setVisible(a.nearby);
  // The nearby list lies over the status line and the introduction, so neither may show together
  // with it.
  live_[liveStatusLine]->setVisible(!a.nearby);
  intro_->setVisible(!a.connected && !a.nearby && !a.stopped);
  static_cast<tintFrame*>(statusFrame_)
      ->setColor(a.connected ? rgb(28, 182, 154, 0.12) : rgb(92, 141, 153, 0.12));
  // Filled by position: connected, send, offer. With send set, the page invites a drop; otherwise
  // emptyText gives the reason why nothing can be sent.
  homeFlags h{a.connected, a.send, a.offer};
  transfersPage_.empty->setText(qs(a.send ? tr("拖入文件或文件夹，选择一台设备") : emptyText(h)));
}

void mainWindow::refreshPalette() {
  bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  // The theme is looked at on each refresh, but the colours are set only when it changes or when
  // the widgets are new.
  if (actionsCache_ && dark == dark_) return;
  dark_ = dark;
  QPalette p = window_->palette();
  // A dark theme keeps its own window colour; a light one is replaced by the fixed pale
  // background.
  p.setColor(QPalette::Window, dark ? QApplication::palette().color(QPalette::Window) : rgb(248, 250, 252));
  window_->setPalette(p);
  QColor accent = dark ? rgb(85, 220, 199) : rgb(0, 111, 106);
  for (QWidget* w : std::initializer_list<QWidget*>{live_[liveRecent], intro_, live_[liveHeader]})
    setAccent(w, accent);
  styleTabs();
}

void mainWindow::styleTabs() {
  for (std::size_t i = 0; i < windowPageCount; ++i) {
    QPushButton* t = tabs_[i];
    bool selected = windowPages[i] == page_;
    buttonFill(t, selected ? rgb(28, 182, 154, 0.12) : roleColor(colorRole::none));
    QPalette p = t->palette();
    p.setColor(QPalette::ButtonText, roleColor(selected ? colorRole::text : colorRole::secondaryText));
    t->setPalette(p);
    // Puts right what the click did: pressing the tab of the page already shown would otherwise
    // leave it unchecked.
    t->setChecked(selected);
    fitTitle(t);
  }
}

void mainWindow::page(windowPage n) {
  if (static_cast<std::size_t>(n) >= windowPageCount) return;
  // Set before anything is drawn: styleTabs marks the tab from it, and refreshActivity does
  // nothing while it names another page.
  page_ = n;
  for (windowPage p : windowPages) pageView(p)->setVisible(p == n);
  styleTabs();
  if (n == windowPage::activity) refreshActivity();
  if (n == windowPage::transfers) drawTasks();
}

void mainWindow::refreshActivity() {
  if (page_ != windowPage::activity) return;
  std::vector<std::string> lines = c_.status.logLines();
  int count = static_cast<int>(lines.size());
  // The offset can pass the end after the log is cleared or shortened; the view then starts again
  // at the first line.
  if (logOffset_ >= count) logOffset_ = 0;
  std::string joined;
  for (int i = logOffset_; i < std::min(count, logOffset_ + activityLines); ++i)
    joined += lines[static_cast<std::size_t>(i)] + "\n";
  // The flag is needed for an empty log: its joined text equals the empty logText_, and without
  // the flag the "no records" line would never be written.
  if (!logWritten_ || joined != logText_) {
    logWritten_ = true;
    logText_ = joined;
    for (int i = 0; i < activityLines; ++i) {
      int at = logOffset_ + i;
      // Labels past the end of the log get an empty text, which removes lines left from a fuller
      // page.
      std::string text = at < count ? lines[static_cast<std::size_t>(at)] : std::string();
      if (count == 0 && i == 0) text = tr("暂无记录。");
      oneLine(log_[static_cast<std::size_t>(i)], text);
    }
  }
  // Were a page 10 lines, a log of 25 would offer older ones at offset 10, since 20 < 25, but not
  // at offset 20.
  buttonAt(command::older)->setVisible(logOffset_ + activityLines < count);
  buttonAt(command::newer)->setVisible(logOffset_ != 0);
  buttonAt(command::copyLog)->setEnabled(count > 0);
  buttonAt(command::clearLog)->setEnabled(count > 0);
}

void mainWindow::showWindow() {
  if (!window_) return;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

void mainWindow::displayActivity() {
  showWindow();
  // Reset before the page is shown, because page() draws the log at once from this offset.
  logOffset_ = 0;
  page(windowPage::activity);
}

bool mainWindow::copyActivity(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  // The board is cleared first and then written, and the change count is read after both, so it
  // covers both steps. It is recorded even when the write fails, as the clearing alone may have
  // counted as a change.
  c_.desk.clearContents();
  bool ok = c_.desk.setString(text, textType);
  // The log stays on this computer: the capture must not take it for a copy to send.
  c_.clipboard.board.lastChange = c_.desk.changeCount();
  return ok;
}

void mainWindow::windowAction(command cmd) {
  switch (cmd) {
    case command::cancelTransfer:
    case command::openFolder:
    case command::clearTransfers:
      taskAction(*c_.parcelUI, cmd);
      drawTasks();
      return;
    case command::copyLog:
      if (copyActivity(c_.status.logLines()))
        c_.status.showStatus(tr("日志已复制到本机"));
      else
        c_.status.say(tr("复制日志失败，请重试"));
      return;
    case command::clearLog:
      c_.status.clearLog();
      return;
    case command::older:
      // Not checked against the length of the log: refreshActivity returns to the start if this
      // goes past the end.
      logOffset_ += activityLines;
      return;
    case command::newer:
      logOffset_ = std::max(0, logOffset_ - activityLines);
      return;
    default:
      // Commands that belong to no transfer row give a negative number and are ignored here.
      if (int at = transferRowOf(cmd); at >= 0) {
        auto row = static_cast<std::size_t>(at);
        // The row may have lost its task since it was drawn, so the index is checked against the
        // present list.
        if (row < c_.parcelUI->tasks.size()) c_.parcelUI->selected = c_.parcelUI->tasks[row];
        drawTasks();
      }
      return;
  }
}

// Built anew for each opening, so it carries the current language and the latest update title. An
// entry without a command becomes a separator.
std::unique_ptr<QMenu> mainWindow::settingsMenu() {
  auto menu = std::make_unique<QMenu>();
  const std::pair<std::optional<command>, std::string> items[] = {
      {command::history, tr("剪贴板历史")},
      {command::remote, tr("异地连接")},
      {std::nullopt, {}},
      {command::chooseSource, tr("选择发送项目…")},
      {command::manageTransfers, tr("管理任务")},
      {command::permissions, tr("申请授权与检查…")},
      {std::nullopt, {}},
      {command::preferences, tr("设置")},
      {command::update, updateTitle_},
      {std::nullopt, {}},
      {command::quit, tr("退出青岚")},
  };
  for (const auto& [item, title] : items) {
    if (!item) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(qs(title).replace('&', QLatin1String("&&")));
    a->setData(static_cast<int>(*item));
    // The command is copied into the handler, as the loop variable is gone by the time the item is
    // chosen. The window is the context object: once it is destroyed, neither the item nor its
    // delayed call runs.
    QObject::connect(a, &QAction::triggered, window_.get(), [this, cmd = *item] {
      // After the menu has closed: the action may run a modal dialog.
      QTimer::singleShot(0, window_.get(), [this, cmd] { pressed_(nullptr, cmd); });
    });
  }
  return menu;
}

void mainWindow::showSettingsMenu(QWidget* button) {
  // popup returns at once, so the menu has to be kept in a member. Opening it again replaces and
  // deletes the previous one.
  menu_ = settingsMenu();
  menu_->popup(button ? button->mapToGlobal(QPoint(0, 0)) : QCursor::pos());
}

bool mainWindow::dropAllowed() {
  // One drop at a time: while the paths of an earlier one are still waiting in parcelUI, another
  // is refused.
  if (c_.paused.load() || c_.busy || !c_.parcelUI->dropped.empty()) return false;
  // Asks for offer, not send: a computer that may be sent to is enough for a drop, even if it has
  // not agreed on parcels.
  return gatherFacts(c_).home.offer;
}

// Only parks the paths; nothing is sent from here. Until they are taken out, dropAllowed answers
// no.
void mainWindow::dropped(std::vector<std::string> paths) {
  c_.parcelUI->dropped = std::move(paths);
}

void mainWindow::drawTasks() {
  parcelPanels& ui = *c_.parcelUI;
  const auto& tasks = ui.tasks;
  transfersPage_.empty->setVisible(tasks.empty());
  auto shown = [&](const deliveryPtr& d) {
    for (std::size_t i = 0; i < tasks.size() && i < transferRows; ++i)
      if (tasks[i] == d) return true;
    return false;
  };
  // A selection is kept only while its row can be seen. Otherwise a command could act on a task
  // the user no longer has in view.
  if (ui.selected && !shown(ui.selected)) ui.selected.reset();
  auto settings = c_.settings.get();
  for (std::size_t i = 0; i < transferRows; ++i) {
    transferRow& r = transfersPage_.rows[i];
    QWidget* row = r.frame->parentWidget();
    if (i >= tasks.size()) {
      // Clears a row once when it loses its task. The emptied text also makes sure the next task
      // in this row is written, even if its text is the same.
      if (!rowTexts_[i].empty()) {
        rowTexts_[i].clear();
        r.title->clear();
        r.detail->clear();
        r.select->setAccessibleName({});
      }
      row->setVisible(false);
      continue;
    }
    const delivery& d = *tasks[i];
    // Each counter is read once, so the numbers in the text and the length of the bar come from
    // the same moment while the transfer goes on.
    int64_t done = d.done.load(), total = d.total.load();
    std::string first =
        std::string(d.incoming ? "←  " : "→  ") + display(*settings, d.peer->remote) + "   ·   " + d.name;
    // 1048576 bytes are one MiB: 1572864 of 2097152 bytes reads 1.50 / 2.00 MiB.
    std::string second =
        fmt::sprintf("%s    ·    %.2f / %.2f MiB", d.state(), static_cast<double>(done) / 1048576.0,
                     static_cast<double>(total) / 1048576.0);
    std::string both = first + "\n" + second;
    if (both != rowTexts_[i]) {
      rowTexts_[i] = both;
      oneLine(r.title, first);
      oneLine(r.detail, second);
      r.select->setAccessibleName(qs(first + " " + second));
      r.select->setToolTip(qs(both));
    }
    // total > 0 also guards the division below. With 1572864 of 2097152 bytes done the bar is 556
    // * 0.75 = 417 px wide, and min keeps it within the row if more bytes than announced are
    // counted.
    bool moving = total > 0 && done > 0 && !d.finished.load();
    r.bar->setVisible(moving);
    if (moving)
      r.bar->setFixedWidth(static_cast<int>(556.0 * static_cast<double>(std::min(done, total)) / total));
    // The selected row gets a stronger fill; 0.055 is the value the frames were built with.
    static_cast<fillBox*>(r.frame)->setLook(6, tasks[i] == ui.selected ? 0.16 : 0.055);
    row->setVisible(true);
  }
  // Cancel is enabled only if there is a task it would act on, and clear only if at least one
  // transfer has finished.
  transfersPage_.cancel->setEnabled(cancelTarget(ui) != nullptr);
  transfersPage_.clear->setEnabled(
      std::any_of(tasks.begin(), tasks.end(), [](const deliveryPtr& d) { return d->finished.load(); }));
}

// The handler holds its own copy of the candidate pointer, so it does not depend on the row that
// was clicked.
void mainWindow::pickNearby(const candidatePtr& cand) {
  // Later: the click's row is rebuilt by the refresh that follows.
  QTimer::singleShot(0, window_.get(), [this, cand] { pairNearby(c_, cand); });
}

}  // namespace ferrow
