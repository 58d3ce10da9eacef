// The clipboard through data-control on a real compositor (headless sway), against wl-clipboard
// and clients of the test's own playing other applications.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/qt/startup.h"
#include "platform/qt/testing/child.h"
#include "platform/wayland/testing/sway.h"
#include "platform/wayland/waylandboard.h"
#include "wlr-data-control-unstable-v1.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

std::unique_ptr<headlessSway> compositor;
std::string unavailable;  // why there is no compositor

#define FERROW_NEED_COMPOSITOR() \
  if (!compositor) GTEST_SKIP() << unavailable

bool has(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// A PNG of 1×1 pixel.
const std::string png(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    67);

bool wlCopy(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"wl-copy"};
  argv.insert(argv.end(), args.begin(), args.end());
  // It forks a server of the copy and exits; the server holds standard output.
  child c(argv, input, false);
  auto rc = c.wait(10s);
  return rc && *rc == 0;
}

std::string wlPaste(const std::string& type) {
  child c({"wl-paste", "--no-newline", "--type", type});
  auto rc = c.wait(10s);
  return rc && *rc == 0 ? c.output() : "(failed)";
}

// Asks for the count until it passes from or the time is up; records the slowest answer.
struct watcher {
  clipboardBackend& board;
  std::chrono::milliseconds slowest{0};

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
  explicit frozenOwner(const std::vector<std::string>& mimes) {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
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
    for (const auto& m : mimes) zwlr_data_control_source_v1_offer(source_, m.c_str());
    zwlr_data_control_device_v1_set_selection(device_, source_);
    wl_display_roundtrip(display_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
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
  std::atomic<int> sends_{0};
  int stop_ = -1;
  std::thread thread_;
};

imageCodec noCodec() {
  return {[](std::string_view) { return false; }, [](std::string_view) { return std::string(); }};
}

class dataControlBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    FERROW_NEED_COMPOSITOR();
    std::string why;
    board = waylandBoard::open(compositor->socket(), noCodec(), &why);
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
      {{"--type", "image/png"}, png, pngType},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.bytes.substr(0, 12));
    auto before = board->changeCount();
    int notices = reported;
    ASSERT_TRUE(wlCopy(c.args, c.bytes));
    watcher w{*board};
    ASSERT_TRUE(w.movesFrom(before, 5s));
    EXPECT_EQ(board->changeCount(), before + 1);
    EXPECT_TRUE(has(board->types(), c.type));
    EXPECT_EQ(board->dataForType(c.type), c.bytes);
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
  auto manager = waylandBoard::open(compositor->socket(), noCodec());
  ASSERT_TRUE(manager);
  before = board->changeCount();
  ASSERT_TRUE(
      manager->publish({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}));
  ASSERT_TRUE(w.movesFrom(before, 5s));
  EXPECT_TRUE(has(board->types(), concealedType));
  EXPECT_EQ(board->dataForType(textType), "");
}

TEST_F(dataControlBoard, clearedClipboardIsAChangeWithoutTypes) {
  ASSERT_TRUE(wlCopy({}, "soon gone"));
  watcher w{*board};
  auto before = board->changeCount();
  ASSERT_TRUE(w.movesFrom(before - 1, 5s));
  before = board->changeCount();
  ASSERT_TRUE(wlCopy({"--clear"}, ""));
  ASSERT_TRUE(w.movesFrom(before, 5s));
  EXPECT_TRUE(board->types().empty());
}

TEST_F(dataControlBoard, contentThereAtStartIsNoChange) {
  ASSERT_TRUE(wlCopy({}, "copied before start"));
  std::this_thread::sleep_for(200ms);
  auto late = waylandBoard::open(compositor->socket(), noCodec());
  ASSERT_TRUE(late);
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
  ASSERT_TRUE(w.movesFrom(before, 12s));
  auto took = clock::now() - started;
  // The image's read waits the whole timeout; the text is never asked for after it.
  EXPECT_GE(took, transferTimeout - 500ms);
  EXPECT_EQ(frozen.sends(), 1);
  EXPECT_TRUE(has(board->types(), pngType));
  EXPECT_TRUE(has(board->types(), textType));
  EXPECT_EQ(board->dataForType(pngType), "");
  EXPECT_EQ(board->dataForType(textType), "");
  EXPECT_LT(w.slowest, 100ms);
}

TEST_F(dataControlBoard, aNewCopyEndsTheWaitForAFrozenOwner) {
  auto before = board->changeCount();
  frozenOwner frozen({"text/plain;charset=utf-8"});
  ASSERT_TRUE(frozen.ok());
  for (auto end = clock::now() + 5s; frozen.sends() == 0 && clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(frozen.sends(), 1);
  auto copied = clock::now();
  ASSERT_TRUE(wlCopy({}, "the next copy"));
  for (auto end = clock::now() + 10s; board->dataForType(textType) != "the next copy" && clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(board->dataForType(textType), "the next copy");
  EXPECT_LT(clock::now() - copied, transferTimeout);
  EXPECT_EQ(board->changeCount(), before + 1);  // the frozen copy never counted
}

// The desktop as the app gets it at start on a Wayland session.
class waylandDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    FERROW_NEED_COMPOSITOR();
    ASSERT_EQ(prepareDisplay(), displayKind::wayland);
    std::string why;
    d = openDesktop(displayKind::wayland, &why);
    ASSERT_EQ(d->clipboardMechanism(), "wlr-data-control-unstable-v1") << why;
  }
  std::unique_ptr<qtDesktop> d;
};

TEST_F(waylandDesktop, backgroundClipboardWithoutApplications) {
  EXPECT_TRUE(d->backgroundClipboard());
  EXPECT_FALSE(d->knowsApplications());
  EXPECT_FALSE(d->frontApplication().known());
  EXPECT_FALSE(d->copyOwner().known());
}

TEST_F(waylandDesktop, ownWritesReachOthersAndAreNeverCopiesAgain) {
  int reported = 0;
  d->onClipboardChanged([&] { ++reported; });
  auto before = d->changeCount();
  const std::string text = "ünïcode written here";
  ASSERT_TRUE(d->clearContents());
  ASSERT_TRUE(d->setString(text, textType));
  EXPECT_EQ(d->changeCount(), before + 2);
  EXPECT_EQ(d->stringForType(textType), text);
  for (const char* target : textTargets) EXPECT_EQ(wlPaste(target), text) << target;

  ASSERT_TRUE(d->setData(png, pngType));
  EXPECT_EQ(wlPaste("image/png"), png);
  ASSERT_TRUE(d->writeFiles({"/tmp/a b.txt", "/tmp/ü"}));
  EXPECT_EQ(wlPaste("text/uri-list"), "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%BC\r\n");
  EXPECT_EQ(wlPaste("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC");
  EXPECT_EQ(d->fileURLs(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/ü"}));

  auto after = d->changeCount();
  for (auto end = clock::now() + 500ms; clock::now() < end;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(d->changeCount(), after);
  EXPECT_EQ(reported, 0);
}

TEST(waylandStart, aWaylandSessionWithoutX11NeedsNoX11) {
  FERROW_NEED_COMPOSITOR();
  struct saved {
    const char* name;
    std::optional<std::string> value;
  } env[] = {{"DISPLAY", {}}, {"QT_QPA_PLATFORM", {}}, {"WAYLAND_DISPLAY", {}}};
  for (auto& e : env)
    if (const char* v = std::getenv(e.name)) e.value = v;
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(prepareDisplay(), displayKind::wayland);
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");
  unsetenv("QT_QPA_PLATFORM");
  setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9", 1);
  EXPECT_EQ(prepareDisplay(), displayKind::none);
  for (auto& e : env)
    if (e.value)
      setenv(e.name, e.value->c_str(), 1);
    else
      unsetenv(e.name);
}

}  // namespace
}  // namespace ferrow

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing) {
    if (!ferrow::headlessSway::installed()) {
      ferrow::unavailable = "sway is not installed";
    } else {
      try {
        ferrow::compositor = std::make_unique<ferrow::headlessSway>();
        setenv("WAYLAND_DISPLAY", ferrow::compositor->socket().c_str(), 1);
      } catch (const std::exception& e) {
        ferrow::unavailable = e.what();
      }
    }
  }
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  ferrow::compositor.reset();
  return rc;
}
