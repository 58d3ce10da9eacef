/*
 * Joins the control, which reports selection changes, to the board, which holds the content the
 * getters read. open() wires them together, and the destructor takes them apart in a fixed order.
 */
#include "platform/wayland/waylandboard.h"

namespace ferrow {

std::unique_ptr<waylandBoard> waylandBoard::open(const std::string& display, imageCodec codec,
                                                 std::string* why) {
  auto control = dataControl::open(display, why);
  if (!control) return nullptr;
  std::unique_ptr<waylandBoard> b(new waylandBoard);
  b->control_ = std::move(control);
  // Copies the callback under mu_ but calls it unlocked, so it may itself call onChanged() without
  // a deadlock.
  b->board_ = std::make_unique<backgroundBoard>(std::move(codec), [raw = b.get()] {
    std::function<void()> changed;
    {
      std::lock_guard lock(raw->mu_);
      changed = raw->changed_;
    }
    if (changed) changed();
  });
  // Reports start only now because the handler holds a bare pointer to the board.
  b->control_->start([board = b->board_.get()](std::shared_ptr<cancellableSource> source, bool atStart) {
    board->changed(std::move(source), atStart);
  });
  return b;
}

waylandBoard::~waylandBoard() {
  // No more reports to the board, then the board's reading thread, whose reads ask the control.
  control_->stop();
  board_.reset();
  control_.reset();
}

// A missing type and one with empty data both come back as an empty string.
std::string waylandBoard::dataForType(std::string_view type) {
  const auto& data = board_->content().data;
  auto it = data.find(type);
  return it == data.end() ? std::string() : it->second;
}

bool waylandBoard::publish(const std::vector<clipItem>& items) {
  return control_->setSelection(items, [&] { board_->wrote(items); });
}

void waylandBoard::onChanged(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
}

}  // namespace ferrow
