/*
 * Shows a window with four permission rows and keeps them in line with the state read through the
 * hooks. showPermissionGuide has to come first, since it builds the window and the other entry
 * points do nothing without one. Ticks and button presses lead to refresh, which reads a new
 * state, and from there to render, which redraws the rows that changed. The first-start marker is
 * written either when all rows are good or when the guide is closed with its done button outside a
 * first start.
 */
#include "files/guide/dialogs/permission_guide.h"

#include <fmt/printf.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include "core/locale.h"

namespace ferrow {
namespace {

constexpr int margin = 32;
// The rows start at 106, 186, 266 and 346, so the last ends at 426, just above the status line at
// 432. Another row would need that line and the lower buttons moved.
constexpr int rowTop = 106;
constexpr int rowHeight = 80;
constexpr int buttonX = 500;
constexpr int buttonWidth = 128;
constexpr std::array<const char*, 4> symbols = {"doc.on.clipboard", "network", "folder", "input-keyboard"};

// Neutral leaves the switch and takes its colour from the palette, so it follows the theme; the
// other two are fixed.
QColor toneColour(guideTone t) {
  switch (t) {
    case guideTone::good:
      return rgb(52, 199, 89);
    case guideTone::attention:
      return rgb(255, 149, 0);
    case guideTone::neutral:
      break;
  }
  return QGuiApplication::palette().color(QPalette::PlaceholderText);
}

bool allGood(const std::array<guideRow, 4>& rs) {
  for (const auto& r : rs)
    if (r.tone != guideTone::good) return false;
  return true;
}

// render skips a row that compares equal, so a field left out here would stay stale on screen when
// it alone changed.
bool operator==(const guideRow& a, const guideRow& b) {
  return a.title == b.title && a.status == b.status && a.hint == b.hint && a.button == b.button &&
         a.tone == b.tone && a.action == b.action;
}

}  // namespace

std::pair<std::string, bool> testBoard() {
  const QMimeData* d = QGuiApplication::clipboard()->mimeData();
  // Links are looked for first because copied files may offer text as well, and that would pass as
  // a successful test. Only whether the text is empty matters; the text itself is not passed on.
  if (d && d->hasUrls()) return {tr("未测。请先复制一小段普通文字再检查。"), false};
  if (!d || !d->hasText()) return {tr("未找到测试文字。请复制普通文字后再检查。"), false};
  if (d->text().isEmpty()) return {tr("读取失败，请检查系统的粘贴权限。"), false};
  return {tr("本次读取成功"), true};
}

permissionGuide::permissionGuide(guideHooks hooks) : hooks_(std::move(hooks)) {}
permissionGuide::~permissionGuide() = default;

std::chrono::steady_clock::time_point permissionGuide::now() const {
  return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
}

bool permissionGuide::active() const {
  // A hidden or unbuilt window is never active, whatever the hook would say.
  if (!window_ || !window_->isVisible()) return false;
  return hooks_.active ? hooks_.active() : window_->isActiveWindow();
}

void permissionGuide::build() {
  window_ = std::make_unique<QWidget>();
  window_->setObjectName("permissionGuide");
  window_->setFixedSize(guideWidth, guideHeight);
  window_->setWindowTitle(QString::fromStdString(fmt::sprintf(tr("青岚 %s · 授权检查"), hooks_.version)));
  // With a pressed hook set, presses go to the hook instead of to handlePermissionAction.
  pane p{window_.get(), hooks_.pressed ? hooks_.pressed : [this](QAbstractButton* b, int) {
           handlePermissionAction(*this, b);
         }};
  int inner = guideWidth - 2 * margin;
  label(p, true, tr("权限设置"), margin, 20, inner, 34, 22);
  label(p, false, tr("按需开启。返回青岚时会刷新状态，也可以稍后从菜单栏继续。"), margin, 58, inner, 40, 13);
  for (std::size_t i = 0; i < views_.size(); ++i) {
    int y = rowTop + static_cast<int>(i) * rowHeight;
    rule(p, margin, y, inner);
    icon(p, symbols[i], namedColor("controlAccentColor"), margin, y + 14, 28, 22);
    auto& v = views_[i];
    v.title = label(p, true, "", margin + 44, y + 8, 200, 22, 14);
    v.title->setObjectName(QString("title%1").arg(i));
    // Starts at 282 and is 208 wide, so it ends at 490, 10 short of the button; the hint below
    // ends there too.
    v.status = label(p, false, "", margin + 250, y + 8, buttonX - margin - 260, 22, 13);
    v.status->setObjectName(QString("status%1").arg(i));
    v.hint = label(p, false, "", margin + 44, y + 30, buttonX - margin - 54, 48, 12);
    v.hint->setObjectName(QString("hint%1").arg(i));
    v.hint->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the firewall command is copied
    v.button = button(p, -1, "", buttonX, y + 20, buttonWidth);
    v.button->setObjectName(QString("button%1").arg(i));
  }
  line_ = label(p, false, "", margin, 432, 330, 22, 12);
  line_->setObjectName("statusLine");
  refresh_ = button(p, -1, tr("刷新"), 380, 458, 110);
  done_ = primary(button(p, -1, tr("完成"), 500, 458, buttonWidth));
  done_->setDefault(true);
  done_->setAutoDefault(true);
}

void permissionGuide::setLine(const std::string& text) {
  // Before build there is no label, and the text is dropped.
  if (line_) line(line_, text);
}

void permissionGuide::render() {
  auto rs = rows(state_);
  for (std::size_t i = 0; i < rs.size(); ++i) {
    const guideRow& r = rs[i];
    // drawn_ tells a row that was never drawn from one whose content happens to equal an empty
    // guideRow.
    if (drawn_[i] && r == rendered_[i]) continue;
    auto& v = views_[i];
    v.title->setText(QString::fromStdString(r.title));
    v.status->setText(QString::fromStdString(r.status));
    QPalette pal = v.status->palette();
    pal.setColor(QPalette::WindowText, toneColour(r.tone));
    v.status->setPalette(pal);
    v.hint->setText(QString::fromStdString(r.hint));
    v.button->setText(QString::fromStdString(r.button));
    v.button->setAccessibleName(QString::fromStdString(r.title + " · " + r.button));
    v.button->setVisible(r.action != guideAction::none);
    rendered_[i] = r;
    drawn_[i] = true;
  }
  if (allGood(rs) && !marked_) {
    // Set before the write, so a failure is reported once for each showing and not again at every
    // refresh.
    marked_ = true;
    if (!writeFirstStartMarker(hooks_.config) && hooks_.say) hooks_.say(tr("无法写入配置目录"));
  }
}

void permissionGuide::refresh() {
  guideState next = hooks_.read ? hooks_.read() : guideState{};
  // The new state replaces the old one as a whole, so the result of the last clipboard test has to
  // be carried over by hand.
  next.textResult = std::move(state_.textResult);
  next.textOK = state_.textOK;
  // A test result says something about the clipboard as it was; it goes when access changes.
  if (next.backgroundClipboard != state_.backgroundClipboard) {
    next.textResult.clear();
    next.textOK = false;
  }
  state_ = std::move(next);
  next_ = now() + std::chrono::seconds(1);
  render();
}

// Does only the row's own work; handlePermissionAction refreshes afterwards, which is why the
// refresh action has nothing to do here.
void permissionGuide::act(guideAction a) {
  switch (a) {
    case guideAction::testClipboard: {
      // The testing hook is on from before the prompt until after the read, and goes off again
      // when the user cancels.
      if (hooks_.testing) hooks_.testing(true);
      int b = modal(
          nullptr, tr("剪贴板"),
          tr("现在请在其他应用复制一小段普通文字，再点「申请并检查」。检查期间不会保存或同步这段文字。"),
          {tr("申请并检查"), tr("取消")});
      // 0 is the first button, the one that agrees to the test; any other answer leaves the
      // previous result in place.
      if (b == 0) {
        auto [message, ok] = hooks_.testBoard ? hooks_.testBoard() : testBoard();
        state_.textResult = message;
        state_.textOK = ok;
        setLine(message);
      }
      if (hooks_.testing) hooks_.testing(false);
      break;
    }
    case guideAction::chooseFolder:
      if (hooks_.chooseFolder) hooks_.chooseFolder();
      break;
    case guideAction::refresh:
    case guideAction::none:
      break;
  }
}

void showPermissionGuide(permissionGuide& g, bool firstStart) {
  if (!g.window_) g.build();
  g.first_ = firstStart;
  g.done_->setText(QString::fromStdString(firstStart ? tr("稍后检查") : tr("完成")));
  g.setLine("");
  // The window is reused, so traces of the last showing go: the old test result, the record of
  // drawn rows, which forces a full redraw, and marked_, which lets the marker be written again.
  g.state_ = guideState{};
  g.drawn_ = {};
  g.marked_ = false;
  g.window_->show();
  g.window_->raise();
  g.window_->activateWindow();
  // Counts as active from the start, so the first tick does not repeat the refresh below unless a
  // second has passed.
  g.wasActive_ = true;
  g.refresh();
}

void permissionTick(permissionGuide& g) {
  if (!g.window_) return;
  if (!g.active()) {
    g.wasActive_ = false;
    return;
  }
  // Coming back to the window refreshes at once, even 200 ms after the last refresh; while it
  // stays active, refreshes are at least a second apart.
  if (!g.wasActive_ || g.now() >= g.next_) g.refresh();
  g.wasActive_ = true;
}

// True means the control belonged to the guide and was dealt with. A null control or a guide that
// was never built gives false.
bool handlePermissionAction(permissionGuide& g, QAbstractButton* control) {
  if (!g.window_ || !control) return false;
  if (control == g.done_) {
    // "稍后检查" leaves the guide to open again at the next start.
    if (!g.first_ && !writeFirstStartMarker(g.hooks_.config) && g.hooks_.say)
      g.hooks_.say(tr("无法写入配置目录"));
    // The window is hidden even when the marker could not be written, and is kept for the next
    // showing.
    g.window_->hide();
    return true;
  }
  if (control == g.refresh_) {
    g.refresh();
    return true;
  }
  for (std::size_t i = 0; i < g.views_.size(); ++i) {
    if (control != g.views_[i].button) continue;
    // The rows are worked out from the same state render last drew, so the action matches the
    // label on the pressed button.
    auto rs = rows(g.state_);
    g.act(rs[i].action);
    g.refresh();
    return true;
  }
  return false;
}

}  // namespace ferrow
