// The clipboard on a real X server, against xclip and a test client playing other applications.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "platform/qt/qtdesktop.h"
#include "platform/qt/testing/helpers.h"
#include "platform/qt/testing/session.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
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
    EXPECT_TRUE(has(d->types(), textType));
    EXPECT_EQ(d->stringForType(textType), text);
  }
}

TEST_F(clipboard, ownWritesReachOthersAndNeverComeBackAsCopies) {
  int reported = 0;
  d->onClipboardChanged([&] { ++reported; });
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "from elsewhere"));
  ASSERT_TRUE(pumpUntil([&] { return reported == 1; }, 2s));

  const std::string text = "ünïcode written here";
  auto before = d->changeCount();
  ASSERT_TRUE(d->clearContents());
  ASSERT_TRUE(d->setString(text, textType));
  EXPECT_EQ(d->changeCount(), before + 2);
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
    EXPECT_EQ(xclipPaste(target), text) << target;
  EXPECT_EQ(d->stringForType(textType), text);
  pumpFor(300ms);
  EXPECT_EQ(d->changeCount(), before + 2);
  EXPECT_EQ(reported, 1);

  // The next copy elsewhere is seen again.
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "later"));
  EXPECT_EQ(d->stringForType(textType), "later");
}

TEST_F(clipboard, imagesTravelAsPNG) {
  const std::string png = encoded(sample(), "PNG");
  ASSERT_TRUE(d->clearContents());
  ASSERT_TRUE(d->setData(png, pngType));
  EXPECT_EQ(xclipPaste("image/png"), png);
  EXPECT_EQ(d->dataForType(pngType), png);

  QImage other = sample().mirrored(true, false);
  ASSERT_TRUE(xclipCopy(*d, "image/png", encoded(other, "PNG")));
  EXPECT_TRUE(has(d->types(), pngType));
  EXPECT_FALSE(has(d->types(), tiffType));
  EXPECT_EQ(d->dataForType(pngType), encoded(other, "PNG"));

  // Any other image Qt decodes comes as PNG under the TIFF type.
  ASSERT_TRUE(xclipCopy(*d, "image/bmp", encoded(other, "BMP")));
  EXPECT_FALSE(has(d->types(), pngType));
  ASSERT_TRUE(has(d->types(), tiffType));
  auto converted = d->dataForType(tiffType);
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
    EXPECT_EQ(d->fileURLs(), c.paths);
    EXPECT_EQ(d->hasType(fileURLType), !c.paths.empty());
    EXPECT_EQ(d->hasType(filenamesType), !c.paths.empty());
  }

  const std::vector<std::string> restored{"/tmp/a b", "/tmp/c"};
  ASSERT_TRUE(d->writeFiles(restored));
  EXPECT_EQ(xclipPaste("text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/c\r\n");
  EXPECT_EQ(xclipPaste("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b\nfile:///tmp/c");
  EXPECT_EQ(d->fileURLs(), restored);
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
    EXPECT_EQ(d->hasType(concealedType), c.restricted);
    EXPECT_TRUE(d->hasType(textType));
    EXPECT_EQ(d->copyOwner().pid, owners.back()->pid());
  }
}

TEST_F(clipboard, largeTextArrivesInChunks) {
  // Above xclip's single-request size, so it answers with an INCR transfer.
  std::string text(6 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>('a' + (i / 4096) % 26);
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", text));
  EXPECT_EQ(d->stringForType(textType), text);
}

TEST_F(clipboard, frozenOwnerCostsOneWaitPerChange) {
  auto frozen = offer(*d, "frozen", {"UTF8_STRING=never"});
  ASSERT_TRUE(frozen);
  // Everything a capture step might ask for this change; Qt's own reader would take 30 s or more.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(d->types().empty());
  EXPECT_FALSE(d->hasType(textType));
  EXPECT_EQ(d->stringForType(textType), "");
  EXPECT_EQ(d->dataForType(pngType), "");
  EXPECT_EQ(d->dataForType(tiffType), "");
  EXPECT_TRUE(d->fileURLs().empty());
  EXPECT_EQ(d->copyOwner().pid, frozen->pid());
  EXPECT_TRUE(d->types().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);

  // The next change is read afresh.
  ASSERT_TRUE(xclipCopy(*d, "UTF8_STRING", "alive"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->stringForType(textType), "alive");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace ferrow
