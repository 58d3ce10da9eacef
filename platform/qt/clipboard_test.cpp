// The clipboard on a real X server, against xclip and a test client playing other applications.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <algorithm>

#include "platform/qt/qtdesktop.h"
#include "platform/qt/testing/helpers.h"
#include "platform/qt/testing/session.h"
#include "platform/qt/x11reader.h"
#include "platform/qt/x11selection.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

using clockType = std::chrono::steady_clock;

// The longest a read of an owner that never answers keeps the reader: every try and the gaps.
constexpr auto allTries = readTries * selectionTimeout + (readTries - 1) * readRetryGap;

// A plan that wants these types, in this order.
readPlan wanting(std::vector<std::string_view> types) {
  return [types](const std::vector<std::string>&) {
    return std::vector<std::string>(types.begin(), types.end());
  };
}

// Starts a read and runs Qt's events until it is done; an empty content when it is not done in
// time.
clipboardContent readNow(desktop& d, readPlan plan = wanting({}), std::chrono::milliseconds timeout = 10s) {
  d.readClipboard(std::move(plan));
  std::shared_ptr<const clipboardContent> read;
  pumpUntil([&] { return (read = d.clipboardRead()) != nullptr; }, timeout);
  return read ? *read : clipboardContent{};
}

QImage sample() {
  QImage image(3, 2, QImage::Format_RGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(40 * x, 100 * y, 7));
  return image;
}

class clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    FERROW_NEED_DESKTOP();
    // Owners killed by the test before leave notices behind; they are not this test's changes.
    pumpFor(200ms);
    d = std::make_unique<qtDesktop>();
  }
  std::unique_ptr<qtDesktop> d;
};

TEST_F(clipboard, textCopiedElsewhereIsOneChangeInEachForm) {
  const std::string text = "héllo wörld · 你好";
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(xclipCopy(*d, target, text));
    auto read = readNow(*d, wanting({textType}));
    EXPECT_TRUE(read.has(textType));
    EXPECT_EQ(read.dataFor(textType), text);
  }
}

TEST_F(clipboard, ownWritesReachOthersAndNeverComeBackAsCopies) {
  int reported = 0, reads = 0;
  d->onClipboardChanged([&] { ++reported; });
  d->onClipboardRead([&] { ++reads; });
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "from elsewhere"));
  ASSERT_TRUE(pumpUntil([&] { return reported == 1; }, 2s));

  const std::string text = "ünïcode written here";
  auto before = d->changeCount();
  ASSERT_TRUE(d->clearContents());
  ASSERT_TRUE(d->setString(text, textType));
  EXPECT_EQ(d->changeCount(), before + 1);
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
    EXPECT_EQ(xclipPaste(target), text) << target;
  // Our own content is read at once, on this thread.
  d->readClipboard(wanting({textType}));
  ASSERT_TRUE(d->clipboardRead());
  EXPECT_EQ(d->clipboardRead()->dataFor(textType), text);
  pumpFor(300ms);
  EXPECT_EQ(d->changeCount(), before + 1);
  EXPECT_EQ(reported, 1);

  // The next copy elsewhere is seen again, read on the reader thread.
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "later"));
  EXPECT_EQ(readNow(*d, wanting({textType})).dataFor(textType), "later");
  EXPECT_EQ(reads, 1);
}

TEST_F(clipboard, imagesTravelAsPNG) {
  const std::string png = encoded(sample(), "PNG");
  ASSERT_TRUE(d->clearContents());
  ASSERT_TRUE(d->setData(png, pngType));
  EXPECT_EQ(xclipPaste("image/png"), png);
  EXPECT_EQ(readNow(*d, wanting({pngType})).dataFor(pngType), png);

  QImage other = sample().mirrored(true, false);
  ASSERT_TRUE(xclipCopy(*d, "image/png", encoded(other, "PNG")));
  auto read = readNow(*d, wanting({pngType, tiffType}));
  EXPECT_TRUE(read.has(pngType));
  EXPECT_FALSE(read.has(tiffType));
  EXPECT_EQ(read.dataFor(pngType), encoded(other, "PNG"));

  // Any other image Qt decodes comes as PNG under the TIFF type.
  ASSERT_TRUE(xclipCopy(*d, "image/bmp", encoded(other, "BMP")));
  read = readNow(*d, wanting({pngType, tiffType}));
  EXPECT_FALSE(read.has(pngType));
  ASSERT_TRUE(read.has(tiffType));
  auto converted = read.dataFor(tiffType);
  ASSERT_TRUE(converted.starts_with("\x89PNG"));
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(converted)).convertToFormat(QImage::Format_RGB32),
            other);
}

TEST_F(clipboard, fileListsOfFileManagers) {
  struct testCase {
    const char* target;
    std::string payload;
    std::vector<std::string> paths;  // empty: no file list
  };
  const testCase cases[] = {
      {"text/uri-list",
       "file:///tmp/a%20b\r\nfile://localhost/tmp/%C3%A9t%C3%A9\r\n",
       {"/tmp/a b", "/tmp/été"}},
      {"x-special/gnome-copied-files", "copy\nfile:///tmp/x\nfile:///tmp/y%25z", {"/tmp/x", "/tmp/y%z"}},
      {"x-special/gnome-copied-files", "cut\nfile:///tmp/moved", {"/tmp/moved"}},
      // A web link from a browser or a Qt program is no file list.
      {"text/uri-list", "https://example.com/page\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ASSERT_TRUE(xclipCopy(*d, c.target, c.payload));
    auto read = readNow(*d, wanting({fileURLType}));
    EXPECT_EQ(read.files, c.paths);
    EXPECT_EQ(read.has(fileURLType), !c.paths.empty());
    EXPECT_EQ(read.has(filenamesType), !c.paths.empty());
  }

  const std::vector<std::string> restored{"/tmp/a b", "/tmp/c"};
  ASSERT_TRUE(d->writeFiles(restored));
  EXPECT_EQ(xclipPaste("text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/c\r\n");
  EXPECT_EQ(xclipPaste("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b\nfile:///tmp/c");
  EXPECT_EQ(readNow(*d, wanting({fileURLType})).files, restored);
  EXPECT_FALSE(d->writeFiles({"relative/path"}));
}

TEST_F(clipboard, passwordManagerCopiesAreRestricted) {
  struct testCase {
    std::vector<std::string> targets;
    bool restricted;
  };
  const testCase cases[] = {
      {{"UTF8_STRING=hunter2", "x-kde-passwordManagerHint=secret"}, true},
      {{"UTF8_STRING=hunter2", "text/x-kde-passwordManagerHint=secret\n"}, true},
      {{"UTF8_STRING=hunter2", "org.nspasteboard.ConcealedType="}, true},
      {{"UTF8_STRING=hello", "x-kde-passwordManagerHint=public"}, false},
      {{"UTF8_STRING=hello"}, false},
  };
  // Each owner leaves when the next one takes the clipboard: one change each.
  std::vector<std::unique_ptr<child>> owners;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targets.back());
    owners.push_back(offer(*d, "own", c.targets));
    ASSERT_TRUE(owners.back());
    auto read = readNow(*d);
    EXPECT_EQ(read.has(concealedType), c.restricted);
    EXPECT_TRUE(read.has(textType));
    EXPECT_EQ(d->copyOwner().pid, owners.back()->pid());
  }
}

TEST_F(clipboard, largeTextArrivesInChunks) {
  // Above xclip's single-request size, so it answers with an INCR transfer.
  std::string text(6 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>('a' + (i / 4096) % 26);
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", text));
  EXPECT_EQ(readNow(*d, wanting({textType})).dataFor(textType), text);
}

TEST_F(clipboard, frozenOwnerNeverHoldsTheMainThread) {
  auto frozen = offer(*d, "frozen", {"UTF8_STRING=never"});
  ASSERT_TRUE(frozen);
  auto start = clockType::now();
  d->readClipboard(wanting({pngType, tiffType, textType}));
  EXPECT_LT(clockType::now() - start, 1s);
  EXPECT_EQ(d->copyOwner().pid, frozen->pid());
  // Qt's events keep their time while the owner keeps the read waiting.
  bool fired = false;
  auto armed = clockType::now();
  QTimer::singleShot(50ms, [&] { fired = true; });
  ASSERT_TRUE(pumpUntil([&] { return fired; }, 3s));
  EXPECT_LT(clockType::now() - armed, 2s);
  EXPECT_FALSE(d->clipboardRead());

  // One wait for the whole change (Qt's own reader would take 30 s or more), then nothing more.
  std::shared_ptr<const clipboardContent> read;
  ASSERT_TRUE(pumpUntil([&] { return (read = d->clipboardRead()) != nullptr; }, allTries + 5s));
  EXPECT_LT(clockType::now() - start, allTries + 3s);
  EXPECT_TRUE(read->timedOut);
  EXPECT_TRUE(read->types.empty());
  EXPECT_TRUE(read->data.empty());

  // The next change is read afresh.
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "alive"));
  start = clockType::now();
  EXPECT_EQ(readNow(*d, wanting({textType})).dataFor(textType), "alive");
  EXPECT_LT(clockType::now() - start, 3s);
}

TEST_F(clipboard, newChangeCancelsTheReadOfAFrozenOwner) {
  auto frozen = offer(*d, "frozen", {"UTF8_STRING=never"});
  ASSERT_TRUE(frozen);
  d->readClipboard(wanting({textType}));
  pumpFor(200ms);
  auto start = clockType::now();
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "taken over"));
  EXPECT_EQ(readNow(*d, wanting({textType})).dataFor(textType), "taken over");
  EXPECT_LT(clockType::now() - start, 3s);
}

TEST_F(clipboard, chunkedReadHasOneDeadline) {
  // Ten chunks 2 s apart: every chunk within the old per-chunk wait, the whole far beyond 5 s, on
  // every try.
  auto slow = offer(*d, "trickle", {"2000", "UTF8_STRING=" + std::string(10'000, 's')});
  ASSERT_TRUE(slow);
  auto start = clockType::now();
  auto read = readNow(*d, wanting({textType}), 45s);
  // Each try asks for the targets and the text, each request with its one deadline.
  EXPECT_LT(clockType::now() - start, allTries + readTries * selectionTimeout + 2s);
  EXPECT_TRUE(read.timedOut);
  EXPECT_TRUE(read.has(textType));
  EXPECT_EQ(read.dataFor(textType), "");

  // A quick chunked transfer still arrives whole.
  auto quick = offer(*d, "trickle", {"1", "UTF8_STRING=" + std::string(10'000, 'q')});
  ASSERT_TRUE(quick);
  EXPECT_EQ(readNow(*d, wanting({textType})).dataFor(textType), std::string(10'000, 'q'));
}

TEST_F(clipboard, readThatTimedOutIsTriedAgainWhileTheOwnerStays) {
  // Busy with another reader past our deadline, then free: the copy is still there to read.
  const std::string big(100'000, 'b');
  auto busy = offer(*d, "stall", {"6000", "UTF8_STRING=" + big});
  ASSERT_TRUE(busy);
  auto read = readNow(*d, wanting({textType}), allTries + 5s);
  EXPECT_FALSE(read.timedOut);
  EXPECT_EQ(read.dataFor(textType), big);
}

TEST_F(clipboard, everyReadOfAChangeAsksTheOwnerAgain) {
  // An application that takes the clipboard first and offers its content a moment later.
  auto late = offer(*d, "late", {"UTF8_STRING=filled in"});
  ASSERT_TRUE(late);
  auto first = readNow(*d, wanting({textType}));
  EXPECT_TRUE(first.types.empty());
  EXPECT_FALSE(first.timedOut);
  auto again = readNow(*d, wanting({textType}));
  EXPECT_EQ(again.change, first.change);
  EXPECT_EQ(again.dataFor(textType), "filled in");
}

}  // namespace
}  // namespace ferrow
