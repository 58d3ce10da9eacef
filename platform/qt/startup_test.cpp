// Start-up on a Wayland session (headless sway): the display and the desktop it picks, and that
// desktop's clipboard against wl-clipboard.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/qt/startup.h"
#include "platform/wayland/testing/compositor.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Reads the current change for these types; its own content is read at once.
std::shared_ptr<const clipboardContent> readNow(desktop& d, std::vector<std::string> wanted) {
  // The plan ignores the types on offer and asks for the wanted ones. No events run between the
  // two calls, so a read that has not finished by then is not waited for.
  d.readClipboard([wanted](const std::vector<std::string>&) { return wanted; });
  return d.clipboardRead();
}

// The desktop as the app gets it at start on a Wayland session.
class waylandDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Offscreen lets Qt start without a display. chooseDisplay still answers wayland for it when a
    // compositor was reached, which SetUp relies on.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override {
    FERROW_NEED_COMPOSITOR();
    ASSERT_EQ(prepareDisplay(), displayKind::wayland);
    std::string why;
    d = openDesktop(displayKind::wayland, &why);
    // A fatal failure here keeps the test body from running on a desktop without the data-control
    // backend.
    ASSERT_EQ(d->clipboardMechanism(), "wlr-data-control-unstable-v1") << why;
  }
  std::unique_ptr<qtDesktop> d;

  // QApplication takes argc by reference and uses argv for as long as it lives, so both are
  // static.
  static inline int argc = 1;
  static inline char name[] = "startup-test";
  static inline char* argv[] = {name, nullptr};
  static inline QApplication* app = nullptr;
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
  // One owner change: other clients never see the clipboard empty between the clear and the write.
  EXPECT_EQ(d->changeCount(), before + 1);
  auto read = readNow(*d, {std::string(textType)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dataFor(textType), text);
  for (const char* target : textTargets) EXPECT_EQ(wlPaste(target), text) << target;

  ASSERT_TRUE(d->setData(samplePNG(), pngType));
  EXPECT_EQ(wlPaste("image/png"), samplePNG());
  ASSERT_TRUE(d->writeFiles({"/tmp/a b.txt", "/tmp/ü"}));
  // Paths are percent-encoded as UTF-8 bytes, so a space becomes %20 and ü becomes %C3%BC. The URI
  // list ends each line with CRLF; the GNOME form starts with the action and has no final line
  // break.
  EXPECT_EQ(wlPaste("text/uri-list"), "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%BC\r\n");
  EXPECT_EQ(wlPaste("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC");
  read = readNow(*d, {std::string(fileURLType)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->files, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/ü"}));

  auto after = d->changeCount();
  // Gives late compositor events half a second to arrive. If the desktop took its own write for
  // someone else's copy, the count or reported would move here.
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
    // Empty means the variable was not set, which the restoring loop keeps apart from set to an
    // empty string. The value is copied because setenv and unsetenv can invalidate what getenv
    // returned.
    std::optional<std::string> value;
  } env[] = {{"DISPLAY", {}}, {"QT_QPA_PLATFORM", {}}, {"WAYLAND_DISPLAY", {}}};
  for (auto& e : env)
    if (const char* v = std::getenv(e.name)) e.value = v;
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  // Not fatal, so that a failure still reaches the loop that restores the environment for later
  // tests.
  EXPECT_EQ(prepareDisplay(), displayKind::wayland);
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");
  // The call above left "wayland" here; removing it sends the next call through the automatic
  // choice again.
  unsetenv("QT_QPA_PLATFORM");
  // An absolute path is used as the socket itself, so the connection fails; with DISPLAY unset
  // too, nothing is left to choose.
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
