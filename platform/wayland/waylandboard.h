#pragma once
// The clipboard on Wayland through data-control, in pasteboard types: changes of other clients
// read on a thread of their own, own writes served by the event thread.
#include <memory>

#include "platform/clipboardbackend.h"
#include "platform/wayland/datacontrol.h"

namespace ferrow {

class waylandBoard final : public clipboardBackend {
 public:
  // Nothing when the compositor at display (empty: $WAYLAND_DISPLAY) offers no data-control.
  static std::unique_ptr<waylandBoard> open(const std::string& display, imageCodec codec,
                                            std::string* why = nullptr);
  ~waylandBoard() override;

  std::int64_t changeCount() override { return board_->changeCount(); }
  std::vector<std::string> types() override { return board_->content().types; }
  std::string dataForType(std::string_view type) override;
  std::vector<std::string> fileURLs() override { return board_->content().files; }
  bool publish(const std::vector<clipItem>& items) override;
  void onChanged(std::function<void()> changed) override;
  std::string_view name() const override { return control_->protocol(); }

 private:
  waylandBoard() = default;

  std::mutex mu_;
  std::function<void()> changed_;
  // Declared so that the board, whose reads use the control's sources, goes first.
  std::unique_ptr<dataControl> control_;
  std::unique_ptr<backgroundBoard> board_;
};

}  // namespace ferrow
