/*
 * Builds scrollable lists of computers with one button per row and reports which row was chosen.
 * discoveryScroll makes the empty frame, discoveryRows puts a newly built content widget into it,
 * and a click reaches the caller through pick. deviceBrowser uses the same frame inside a modal
 * and returns an index instead. nearbyList works on top of discoveryRows: it remembers the
 * candidates last shown and rebuilds the widgets only when a new query differs from them.
 */
#include "direct/dialogs/discovery.h"

#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "core/locale.h"
#include "shell/toolkit.h"

namespace ferrow {

QScrollArea* discoveryScroll(QWidget* parent, rect r) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setAutoFillBackground(false);
  scroll->setGeometry(r.q());
  scroll->show();
  return scroll;
}

std::map<QAbstractButton*, candidatePtr> discoveryRows(QScrollArea* scroll,
                                                       const std::vector<candidatePtr>& candidates, int width,
                                                       candidatePick pick) {
  std::map<QAbstractButton*, candidatePtr> rows;
  int count = static_cast<int>(candidates.size());
  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  // With no candidates the content is still two rows high, 108 pixels, just without buttons.
  content->setFixedSize(width, std::max(count, 2) * discoveryRowHeight);
  // The handler holds its own copy of the candidates, so an index keeps meaning the computer its
  // row was built for even if the caller's vector changes later.
  pane p{content, [candidates, pick](QAbstractButton* b, int index) {
           if (index >= 0 && index < static_cast<int>(candidates.size()) && pick)
             pick(b, candidates[static_cast<std::size_t>(index)]);
         }};
  // A single row in the middle of the two-row list, as its only row (no separator above it).
  int height = count == 1 ? 2 * discoveryRowHeight : discoveryRowHeight;
  for (int i = 0; i < count; ++i) {
    const candidatePtr& c = candidates[static_cast<std::size_t>(i)];
    QPushButton* b = deviceRow(p, name(*c), detail(*c), tr("配对"), i, rect{0, 0, width, height}.nth(i));
    rows[b] = c;
  }
  scroll->setWidget(content);  // deletes the rows shown before
  return rows;
}

int deviceBrowser(const std::string& title, const std::string& text, const std::vector<deviceLine>& rows) {
  if (rows.empty()) {
    modal(nullptr, title, tr("没有可用连接"), {tr("知道了")});
    return -1;
  }
  int count = static_cast<int>(rows.size());
  int shownRows = std::min(count, browserRowsShown);
  auto area = std::make_unique<QWidget>();
  area->setFixedSize(browserWidth, shownRows * browserRowHeight);
  QScrollArea* scroll = discoveryScroll(area.get(), {0, 0, browserWidth, shownRows * browserRowHeight});
  // The rows' buttons keep clear of the scroll bar, whatever width the theme's style gives it.
  int bar = std::max(scroll->verticalScrollBar()->sizeHint().width(),
                     scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll));
  // Only a list that scrolls gives up width: 8 rows make a content 512 high in an area of 6 * 64 =
  // 384, so the rows lose the bar and its gap; up to 6 rows use the full 556.
  int inner = count > browserRowsShown ? browserWidth - bar - scrollBarGap : browserWidth;
  auto* content = new QWidget();
  content->setFixedSize(inner, count * browserRowHeight);
  int clicked = -1;
  // The index is stored before the modal ends, because modal() tells only that an accessory ended
  // it, not which row.
  pane p{content, [&clicked](QAbstractButton* b, int index) {
           clicked = index;
           endModal(b);
         }};
  for (int i = 0; i < count; ++i) {
    const deviceLine& r = rows[static_cast<std::size_t>(i)];
    deviceRow(p, r.title, r.detail, r.action, i, rect{0, 0, inner, browserRowHeight}.nth(i));
  }
  scroll->setWidget(content);
  int pressed = modal(area.get(), title, text, {tr("取消")});
  return pressed == endedByAccessory && clicked >= 0 && clicked < count ? clicked : -1;
}

nearbyList::nearbyList(QScrollArea* area, std::function<std::vector<candidatePtr>()> source,
                       candidatePick pick, clockFn now)
    : area_(area), source_(std::move(source)), pick_(std::move(pick)), now_(std::move(now)) {}

bool nearbyList::refresh(bool show) {
  // Hiding resets next_ too, so the next show queries the source at once instead of waiting out
  // the interval. takeWidget gives up ownership of the content, hence the delete.
  if (!show) {
    if (!shown_.empty()) {
      shown_.clear();
      delete area_->takeWidget();
    }
    next_ = {};
    return false;
  }
  auto now = now_();
  // A query at 0 s sets next_ to 1 s: a call at 0.4 s answers from shown_, one at 1 s queries
  // again.
  if (now < next_) return !shown_.empty();
  next_ = now + nearbyInterval;
  std::vector<candidatePtr> fresh = source_ ? source_() : std::vector<candidatePtr>{};
  // Order counts here: the same computers in another order rebuild the rows. For an equal list the
  // existing buttons stay in place.
  if (fresh == shown_) return !shown_.empty();
  shown_ = std::move(fresh);
  ++builds_;
  if (shown_.empty())
    delete area_->takeWidget();
  else
    discoveryRows(area_, shown_, nearbyRowWidth, pick_);
  return !shown_.empty();
}

}  // namespace ferrow
