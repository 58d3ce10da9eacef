/*
 * Tests the clipboard reading from both ends: which targets readChange asks a source for, and when
 * backgroundBoard lets a change count. A scripted source plays the other application; it can hold
 * its reads open, so a test decides whether a read is pending, answered or cancelled when it
 * checks the board. The test thread stands in for the UI thread and polls changeCount() or
 * content(), since that call is where count and content move. Waits for another thread give up
 * after five seconds, so a lost wake-up fails a test instead of hanging it.
 */
#include "platform/backgroundboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Another application's copy; with held set, every read waits until released or cancelled.
class heldSource final : public cancellableSource {
 public:
  explicit heldSource(std::vector<clipItem> items, bool held = false)
      : items_(std::move(items)), held_(held) {}

  // Never blocks, even when held: only the reads of bytes wait.
  std::optional<std::vector<std::string>> targets() override {
    std::vector<std::string> out;
    for (const auto& [mime, bytes] : items_) out.push_back(mime);
    return out;
  }
  readResult read(const std::string& target, std::size_t) override {
    std::unique_lock lock(mu_);
    // Recorded before the wait, so waitAsked() can tell that a read is under way while it is still
    // blocked.
    asked_.push_back(target);
    cv_.notify_all();
    // Waiting gives up mu_, which lets release() and cancel() in to change the flags.
    cv_.wait(lock, [&] { return !held_ || cancelled_; });
    answered_ = true;
    cv_.notify_all();
    // A default readResult is refused with no bytes, the outcome that cancellableSource promises.
    // A listed item with empty bytes is different: it comes back as ok.
    if (cancelled_) return {};
    for (const auto& [mime, bytes] : items_)
      if (mime == target) return {readResult::ok, bytes};
    return {};
  }
  void cancel() override {
    std::lock_guard lock(mu_);
    // Never reset, so later reads also end at once, held or not.
    cancelled_ = true;
    cv_.notify_all();
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  bool waitAsked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return !asked_.empty(); });
  }
  bool waitAnswered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return answered_; });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Set only at construction, so targets() reads it without the lock; mu_ guards the flags and
  // asked_ below.
  std::vector<clipItem> items_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_;
  bool cancelled_ = false;
  bool answered_ = false;
  std::vector<std::string> asked_;
};

// Refuses every image type, so no TIFF is ever offered. PNG still works, because board takes
// image/png without asking the codec.
imageCodec noCodec() {
  return {[](std::string_view) { return false; }, [](std::string_view) { return std::string(); }};
}

bool countReaches(backgroundBoard& b, std::int64_t count) {
  // Looks for the exact count: one that has already moved past it runs into the time limit and
  // returns false.
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms))
    if (b.changeCount() == count) return true;
  return false;
}

TEST(readChange, readsOnlyWhatTheCaptureTakes) {
  struct example {
    const char* what;
    std::vector<clipItem> items;
    std::vector<std::string> asked;
    std::string_view dataType;
    std::string data;
    std::vector<std::string> files;
  } examples[] = {
      {"a secret stays unread",
       {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
       {"x-kde-passwordManagerHint"},
       {},
       {},
       {}},
      {"a hint that arrives empty still marks a secret (mutter's XWayland bridge)",
       {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", ""}},
       {"x-kde-passwordManagerHint"},
       {},
       {},
       {}},
      {"files, not their names as text",
       {{"x-special/gnome-copied-files", "copy\nfile:///tmp/a"}, {"text/plain", "/tmp/a"}},
       {"x-special/gnome-copied-files"},
       {},
       {},
       {"/tmp/a"}},
      {"an image, not its caption",
       {{"image/png", "PNG"}, {"text/plain", "caption"}},
       {"image/png"},
       pngType,
       "PNG",
       {}},
      {"the text when the image is empty",
       {{"image/png", ""}, {"text/plain", "caption"}},
       {"image/png", "text/plain"},
       textType,
       "caption",
       {}},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.what);
    heldSource source(e.items);
    auto content = readChange(source, noCodec());
    // Compares order and repeats too. With the empty image, image/png is read first, yields
    // nothing, and only then is text/plain asked.
    EXPECT_EQ(source.asked(), e.asked);
    EXPECT_EQ(content.files, e.files);
    if (e.dataType.empty()) {
      EXPECT_TRUE(content.data.empty());
    } else {
      // Must stop the test on failure, as the next line dereferences what find returns.
      ASSERT_EQ(content.data.count(e.dataType), 1u);
      EXPECT_EQ(content.data.find(e.dataType)->second, e.data);
    }
  }
}

TEST(backgroundBoard, aChangeCountsOnceItsContentIsRead) {
  std::atomic<int> ready{0};
  backgroundBoard b(noCodec(), [&] { ++ready; });
  auto source = std::make_shared<heldSource>(std::vector<clipItem>{{"text/plain", "copied"}}, true);
  b.changed(source);
  // The count starts at 1 and the source is still held, so this holds whether or not the reading
  // thread has reached it yet.
  EXPECT_EQ(b.changeCount(), 1);
  EXPECT_TRUE(b.content().types.empty());
  source->release();
  ASSERT_TRUE(countReaches(b, 2));
  EXPECT_EQ(b.content().data.at(std::string(textType)), "copied");
  EXPECT_EQ(ready.load(), 1);
}

TEST(backgroundBoard, theContentAtStartMovesNoCount) {
  std::atomic<int> ready{0};
  backgroundBoard b(noCodec(), [&] { ++ready; });
  b.changed(std::make_shared<heldSource>(std::vector<clipItem>{{"text/plain", "there before"}}), true);
  // The count cannot signal arrival here, so the loop polls the content itself.
  for (auto end = std::chrono::steady_clock::now() + 5s;
       b.content().data.empty() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(b.content().data.at(std::string(textType)), "there before");
  EXPECT_EQ(b.changeCount(), 1);
  EXPECT_EQ(ready.load(), 0);
}

TEST(backgroundBoard, anOwnWriteCountsAtOnceAndDropsTheChangeItReplaced) {
  backgroundBoard b(noCodec(), {});
  auto source = std::make_shared<heldSource>(std::vector<clipItem>{{"text/plain", "replaced"}}, true);
  b.changed(source);
  // Makes sure the own write meets a read under way, not one that has yet to begin.
  ASSERT_TRUE(source->waitAsked());
  b.wrote({{"text/plain;charset=utf-8", "mine"}});
  EXPECT_EQ(b.changeCount(), 2);
  EXPECT_EQ(b.content().data.at(std::string(textType)), "mine");
  ASSERT_TRUE(source->waitAnswered());  // cancelled, not released
  // Leaves the reading thread time to hand in the outdated result, which would otherwise arrive
  // after the checks and go unnoticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(b.changeCount(), 2);
  EXPECT_EQ(b.content().data.at(std::string(textType)), "mine");
}

TEST(backgroundBoard, aNewerChangeEndsTheReadOfAnOlderOne) {
  backgroundBoard b(noCodec(), {});
  auto older = std::make_shared<heldSource>(std::vector<clipItem>{{"text/plain", "older"}}, true);
  b.changed(older);
  ASSERT_TRUE(older->waitAsked());
  b.changed(std::make_shared<heldSource>(std::vector<clipItem>{{"text/plain", "newer"}}));
  // The older source is never released, so only a cancel can have ended its read.
  ASSERT_TRUE(older->waitAnswered());
  // Two changes move the count just from 1 to 2, because the older one is dropped.
  ASSERT_TRUE(countReaches(b, 2));
  EXPECT_EQ(b.content().data.at(std::string(textType)), "newer");
}

}  // namespace
}  // namespace ferrow
