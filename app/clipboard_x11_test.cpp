// The app's clipboard side end to end on a real X server: copies made with xclip and by a client
// playing a password manager reach (or do not reach) the session socket, and received clips are
// what xclip then pastes.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

#include "app/tick.h"
#include "base/testkit.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "platform/qt/qtdesktop.h"
#include "platform/qt/testing/helpers.h"
#include "platform/qt/testing/session.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

QImage sample(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((7 * x) & 255, (3 * y) & 255, 90));
  return image;
}

struct seen {
  frameKind kind{};
  std::string data;
};

class appClipboard : public testing::Test {
 protected:
  void SetUp() override {
    FERROW_NEED_DESKTOP();
    pumpFor(200ms);  // notices of owners that earlier tests killed
    desk = std::make_unique<qtDesktop>();
    c = std::make_unique<controller>(*desk, folder, testkit::code);
    c->clipboard.board.lastChange = desk->changeCount();
    desk->startTick(tickPeriod, [this] { tick(*c); });
    desk->onClipboardChanged([this] { tick(*c); });
    desk->onClipboardRead([this] { tick(*c); });

    auto [mine, theirs] = socketPair();
    c->sessions.accept(theirs, testkit::tailNode("self-id", "self"), testkit::tailNode("peer-id", "box"));
    other = testkit::rawPeer{mine};
    other.hello(testkit::code, "peer-id", "self-id");
    other.start();
    ASSERT_TRUE(pumpUntil([&] { return c->sessions.live().size() == 1; }, 10s));
  }
  void TearDown() override {
    if (desk) desk->stopTick();
    c.reset();
    desk.reset();
  }

  // The next text or image frame; the tick keeps running until the session's writer sent it.
  seen nextContent(int64_t sentBefore) {
    pumpUntil([&] { return c->sessions.version.load() > sentBefore; }, 10s);
    for (;;) {
      std::string f = other.frame();
      frameKind kind = testkit::kindOf(f);
      if (kind == kindText || kind == kindImage) return {kind, f.substr(17, f.size() - 17 - digestSize)};
    }
  }

  // A received clip, applied by the tick. The other computer writes the order marker, so its clip
  // carries a stamp later than any made here, as one copied after them would.
  void receive(frameKind kind, const std::string& data) {
    other.send(testkit::clipFrame(kind, c->sessions.lastStamp() + 1, data));
    ASSERT_TRUE(pumpUntil([&] { return c->status.statusLine() == tr("已更新剪贴板"); }, 10s));
  }

  tempFolder tmp;
  std::filesystem::path folder = tmp.path();
  std::unique_ptr<qtDesktop> desk;
  std::unique_ptr<controller> c;
  testkit::rawPeer other;
};

TEST_F(appClipboard, textBothWays) {
  int64_t v = c->sessions.version.load();
  ASSERT_TRUE(xclipCopy(*desk, "UTF8_STRING", "copied with xclip · 你好"));
  seen s = nextContent(v);
  EXPECT_EQ(s.kind, kindText);
  EXPECT_EQ(s.data, "copied with xclip · 你好");

  receive(kindText, "from the other computer");
  EXPECT_EQ(xclipPaste("UTF8_STRING"), "from the other computer");
  // The app's own write is not sent back: the next content is the next copy.
  v = c->sessions.version.load();
  pumpFor(300ms);
  EXPECT_EQ(c->sessions.version.load(), v);
  ASSERT_TRUE(xclipCopy(*desk, "UTF8_STRING", "next"));
  EXPECT_EQ(nextContent(v).data, "next");
}

TEST_F(appClipboard, imagesTravelAsPng) {
  std::string png = encoded(sample(64, 48), "PNG");
  int64_t v = c->sessions.version.load();
  ASSERT_TRUE(xclipCopy(*desk, "image/png", png));
  seen s = nextContent(v);
  EXPECT_EQ(s.kind, kindImage);
  EXPECT_EQ(s.data, png);

  // Other image types are sent as PNG of the same picture.
  v = c->sessions.version.load();
  ASSERT_TRUE(xclipCopy(*desk, "image/bmp", encoded(sample(20, 10), "BMP")));
  s = nextContent(v);
  ASSERT_EQ(s.kind, kindImage);
  QImage decoded = QImage::fromData(QByteArray::fromStdString(s.data), "PNG");
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), sample(20, 10));

  std::string received = encoded(sample(33, 21), "PNG");
  receive(kindImage, received);
  EXPECT_EQ(xclipPaste("image/png"), received);
}

TEST_F(appClipboard, concealedCopyStaysHere) {
  int64_t v = c->sessions.version.load();
  auto keepass = offer(*desk, "own", {"UTF8_STRING=hunter2", "x-kde-passwordManagerHint=secret"});
  ASSERT_TRUE(keepass);
  pumpFor(400ms);
  ASSERT_TRUE(xclipCopy(*desk, "UTF8_STRING", "not a secret"));
  seen s = nextContent(v);
  EXPECT_EQ(s.data, "not a secret");
}

TEST_F(appClipboard, copyFilledAfterTakingTheClipboardIsSent) {
  // Its first answer offers nothing: the empty-capture retry must ask it again.
  int64_t v = c->sessions.version.load();
  auto late = offer(*desk, "late", {"UTF8_STRING=filled in after taking the clipboard"});
  ASSERT_TRUE(late);
  EXPECT_EQ(nextContent(v).data, "filled in after taking the clipboard");
}

TEST_F(appClipboard, frozenOwnerLeavesSyncGoing) {
  auto frozen = offer(*desk, "frozen", {"UTF8_STRING=never"});
  ASSERT_TRUE(frozen);
  // Received clips are written meanwhile; each such write is a change of its own and ends the
  // wait for the frozen owner's.
  auto start = std::chrono::steady_clock::now();
  receive(kindText, "arrived during the freeze");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(xclipPaste("UTF8_STRING"), "arrived during the freeze");
}

}  // namespace
}  // namespace ferrow
