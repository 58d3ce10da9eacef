// The clipboard through data-control on a real compositor (headless sway), against wl-clipboard
// and clients of the test's own playing other applications.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/desktop.h"
#include "platform/wayland/testing/compositor.h"
#include "platform/wayland/waylandboard.h"
#include "wlr-data-control-unstable-v1.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

bool has(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Asks for the count until it passes from or the time is up; records the slowest answer.
struct watcher {
  clipboardBackend& board;
  // Kept across calls, so one watcher holds the slowest answer of all its waits.
  std::chrono::milliseconds slowest{0};

  // Any count other than from ends the wait, so tests that care about the size of the step check
  // it themselves. The time is looked at only between asks: a changeCount that blocks overruns
  // timeout and shows up in slowest.
  bool movesFrom(std::int64_t from, std::chrono::milliseconds timeout) {
    for (auto end = clock::now() + timeout; clock::now() < end; std::this_thread::sleep_for(5ms)) {
      auto asked = clock::now();
      auto now = board.changeCount();
      slowest =
          std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - asked));
      if (now != from) return true;
    }
    return false;
  }
};

// Another client that offers types through data-control of its own and then never writes a byte:
// a frozen application. Counts what it is asked for.
class frozenOwner {
 public:
  // Returns early without a compositor, a data-control manager or a seat; the thread then never
  // starts, which is what ok() reports.
  explicit frozenOwner(const std::vector<std::string>& mimes) {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    // libwayland keeps the pointer to a listener table rather than a copy, so the tables are
    // static; the object reaches their captureless lambdas as self.
    static const wl_registry_listener globals{
        [](void* self, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
          auto* o = static_cast<frozenOwner*>(self);
          if (std::string_view(interface) == zwlr_data_control_manager_v1_interface.name)
            o->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1));
          else if (std::string_view(interface) == "wl_seat" && !o->seat_)
            o->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &globals, this);
    // Globals arrive as events; the round trip dispatches them here, so manager_ and seat_ are
    // settled before they are tested.
    wl_display_roundtrip(display_);
    if (!manager_ || !seat_) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    static const zwlr_data_control_device_v1_listener offers{
        [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<frozenOwner*>(self)->offers_.push_back(offer);
        },
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        [](void*, zwlr_data_control_device_v1*) {},
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
    zwlr_data_control_device_v1_add_listener(device_, &offers, this);
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    static const zwlr_data_control_source_v1_listener events{
        [](void* self, zwlr_data_control_source_v1*, const char*, int32_t fd) {
          auto* o = static_cast<frozenOwner*>(self);
          o->held_.push_back(fd);  // never written, never closed: the reader waits
          ++o->sends_;
        },
        [](void*, zwlr_data_control_source_v1*) {}};
    zwlr_data_control_source_v1_add_listener(source_, &events, this);
    // The protocol forbids adding types once the source has been set as a selection, so the offers
    // go out first. The round trip then returns after the compositor has handled the requests.
    for (const auto& m : mimes) zwlr_data_control_source_v1_offer(source_, m.c_str());
    zwlr_data_control_device_v1_set_selection(device_, source_);
    wl_display_roundtrip(display_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::jthread([this] { run(); });
  }
  // The thread is joined first, so nothing else uses the connection or held_ below. Proxies go
  // before the connection they belong to, and each is tested because the constructor may have
  // returned halfway.
  ~frozenOwner() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (display_) wl_display_dispatch_pending(display_);  // offers read but not yet destroyed
    for (int fd : held_) close(fd);
    if (stop_ >= 0) close(stop_);
    for (auto* offer : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }
  bool ok() const { return thread_.joinable(); }
  int sends() const { return sends_.load(); }

 private:
  // Preparing a read fails while events are queued, hence the dispatch loop before it. Once
  // prepared, the read must be either carried out or cancelled, whichever descriptor woke the
  // poll.
  void run() {
    for (;;) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd p[2]{{wl_display_get_fd(display_), POLLIN, 0}, {stop_, POLLIN, 0}};
      poll(p, 2, -1);
      if (p[0].revents & POLLIN)
        wl_display_read_events(display_);
      else
        wl_display_cancel_read(display_);
      wl_display_dispatch_pending(display_);
      if (p[1].revents & POLLIN) return;
    }
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::vector<zwlr_data_control_offer_v1*> offers_;
  std::vector<int> held_;
  // Written on the event thread while the test polls it.
  std::atomic<int> sends_{0};
  int stop_ = -1;
  std::jthread thread_;
};

imageCodec noCodec() {
  return {[](std::string_view) { return false; }, [](std::string_view) { return std::string(); }};
}

class dataControlBoard : public ::testing::Test {
 protected:
  // The macro returns from SetUp with a skip when there is no compositor, and GoogleTest then
  // leaves the test body out.
  void SetUp() override {
    FERROW_NEED_COMPOSITOR();
    std::string why;
    board = waylandBoard::open(compositorSocket(), noCodec(), &why);
    ASSERT_TRUE(board) << why;
    board->onChanged([this] { ++reported; });
  }
  std::unique_ptr<waylandBoard> board;
  std::atomic<int> reported{0};
};

TEST_F(dataControlBoard, copiesOfOtherApplicationsArrive) {
  struct copy {
    std::vector<std::string> args;
    std::string bytes;
    std::string_view type;
  } copies[] = {
      {{}, "héllo wörld · 你好", textType},
      {{"--type", "text/plain;charset=utf-8"}, "plain utf-8", textType},
      {{"--type", "image/png"}, samplePNG(), pngType},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.bytes.substr(0, 12));
    // Both counters are read before the copy; read afterwards, they could already include it, and
    // the wait would run out.
    auto before = board->changeCount();
    int notices = reported;
    ASSERT_TRUE(wlCopy(c.args, c.bytes));
    watcher w{*board};
    ASSERT_TRUE(w.movesFrom(before, 5s));
    EXPECT_EQ(board->changeCount(), before + 1);
    EXPECT_TRUE(has(board->types(), c.type));
    EXPECT_EQ(board->dataForType(c.type), c.bytes);
    // No wait precedes this check: the callback must have run by the time the count has moved and
    // the content is readable. More than one call is accepted.
    EXPECT_GT(reported.load(), notices);
  }
}

TEST_F(dataControlBoard, passwordManagerCopiesAreRestrictedAndNotRead) {
  auto before = board->changeCount();
  ASSERT_TRUE(wlCopy({"--type", "x-kde-passwordManagerHint"}, "secret"));
  watcher w{*board};
  ASSERT_TRUE(w.movesFrom(before, 5s));
  EXPECT_TRUE(has(board->types(), concealedType));

  // A password manager's usual copy: the password and the hint, from one client.
  auto manager = waylandBoard::open(compositorSocket(), noCodec());
  // manager has to live through the checks below: a selection ends with the client that owns it.
  ASSERT_TRUE(manager);
  before = board->changeCount();
  ASSERT_TRUE(
      manager->publish({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}));
  ASSERT_TRUE(w.movesFrom(before, 5s));
  EXPECT_TRUE(has(board->types(), concealedType));
  // Empty although the owner offers hunter2 as text: the hint beside it is enough to withhold the
  // content.
  EXPECT_EQ(board->dataForType(textType), "");
}

TEST_F(dataControlBoard, clearedClipboardIsAChangeWithoutTypes) {
  auto before = board->changeCount();
  ASSERT_TRUE(wlCopy({}, "soon gone"));
  watcher w{*board};
  ASSERT_TRUE(w.movesFrom(before, 5s));
  // The text's own change is waited for first; otherwise its arrival could pass for the change
  // that the clear has to make.
  before = board->changeCount();
  ASSERT_TRUE(wlCopy({"--clear"}, ""));
  ASSERT_TRUE(w.movesFrom(before, 5s));
  EXPECT_TRUE(board->types().empty());
}

TEST_F(dataControlBoard, contentThereAtStartIsNoChange) {
  ASSERT_TRUE(wlCopy({}, "copied before start"));
  std::this_thread::sleep_for(200ms);
  auto late = waylandBoard::open(compositorSocket(), noCodec());
  ASSERT_TRUE(late);
  // Read right after opening, when the old content may still be on its way. The loop therefore
  // waits for the content, and only then is the count compared.
  auto start = late->changeCount();
  for (auto end = clock::now() + 5s; late->dataForType(textType).empty() && clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(late->dataForType(textType), "copied before start");
  EXPECT_EQ(late->changeCount(), start);
}

TEST_F(dataControlBoard, aFrozenOwnerCostsOneTimeoutAndNeverBlocks) {
  auto before = board->changeCount();
  frozenOwner frozen({"image/png", "text/plain;charset=utf-8"});
  ASSERT_TRUE(frozen.ok());
  watcher w{*board};
  auto started = clock::now();
  // 12 s leaves room for two timeouts of 5 s, so a board that also waited for the text would get
  // this far and fail on the number of sends.
  ASSERT_TRUE(w.movesFrom(before, 12s));
  // The clock started after frozen had taken the selection, so part of the read may already have
  // passed by then; the check below accepts 4500 of the 5000 ms.
  auto took = clock::now() - started;
  // The image's read waits the whole timeout; the text is never asked for after it.
  EXPECT_GE(took, transferTimeout - 500ms);
  EXPECT_EQ(frozen.sends(), 1);
  EXPECT_TRUE(has(board->types(), pngType));
  EXPECT_TRUE(has(board->types(), textType));
  EXPECT_EQ(board->dataForType(pngType), "");
  EXPECT_EQ(board->dataForType(textType), "");
  // Covers the asks made while the read was waiting, so a changeCount that waited for the owner
  // would fail here.
  EXPECT_LT(w.slowest, 100ms);
}

TEST_F(dataControlBoard, aNewCopyEndsTheWaitForAFrozenOwner) {
  auto before = board->changeCount();
  frozenOwner frozen({"text/plain;charset=utf-8"});
  ASSERT_TRUE(frozen.ok());
  // Waits until the board has really asked for the text, so that the next copy arrives in the
  // middle of a transfer.
  for (auto end = clock::now() + 5s; frozen.sends() == 0 && clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(frozen.sends(), 1);
  auto copied = clock::now();
  ASSERT_TRUE(wlCopy({}, "the next copy"));
  for (auto end = clock::now() + 10s; board->dataForType(textType) != "the next copy" && clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(board->dataForType(textType), "the next copy");
  // The loop gives up only after 10 s while this bound is 5000 ms, which tells a late copy from
  // one that never arrives.
  EXPECT_LT(clock::now() - copied, transferTimeout);
  EXPECT_EQ(board->changeCount(), before + 1);  // the frozen copy never counted
}

}  // namespace
}  // namespace ferrow
