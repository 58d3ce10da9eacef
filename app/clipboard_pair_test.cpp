// Two complete app instances in one process, joined over loopback TCP through the session layer,
// each with its own scripted desktop and configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_testkit.h"
#include "clipboard/capture.h"
#include "core/locale.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

struct computer : testkit::scriptedApp {
  explicit computer(std::string name) : id(std::move(name)) {}
  std::string id;
  std::string text() { return desk.dataForType(textType); }
};

struct pairFixture : testing::Test {
  computer a{"computer-a"}, b{"computer-b"};

  pairFixture() {
    auto [ca, cb] = testkit::loopbackPair();
    a.c.sessions.accept(ca, testkit::tailNode(a.id, "a"), testkit::tailNode(b.id, "b", "100.100.1.3"));
    b.c.sessions.accept(cb, testkit::tailNode(b.id, "b"), testkit::tailNode(a.id, "a", "100.100.1.2"));
    EXPECT_TRUE(testkit::eventually(
        [&] { return a.c.sessions.live().size() == 1 && b.c.sessions.live().size() == 1; }));
  }

  // Runs both main ticks until the condition holds.
  bool until(const std::function<bool()>& f) {
    return testkit::eventually([&] {
      tick(a.c);
      tick(b.c);
      return f();
    });
  }

  // Both sides ticked for a while with nothing arriving: the versions stay where they are.
  void settle() {
    for (int i = 0; i < 25; ++i) {
      tick(a.c);
      tick(b.c);
      std::this_thread::sleep_for(4ms);
    }
  }
};

TEST_F(pairFixture, textAndImagesBothWaysWithoutEcho) {
  a.desk.copyText("from a");
  ASSERT_TRUE(until([&] { return b.text() == "from a"; }));
  EXPECT_EQ(b.c.status.statusLine(), tr("已更新剪贴板"));
  ASSERT_TRUE(until([&] { return a.c.status.statusLine() == tr("对端已校验"); }));

  std::string shot = testkit::pngBytes(800, 600, 1 << 20);
  b.desk.copy({{std::string(pngType), shot}});
  ASSERT_TRUE(until([&] { return a.desk.dataForType(pngType) == shot; }));

  settle();
  // Each side sent once and received once: one version for its own copy, one for the other's.
  EXPECT_EQ(a.c.sessions.version.load(), 2);
  EXPECT_EQ(b.c.sessions.version.load(), 2);
  EXPECT_EQ(b.desk.dataForType(pngType), shot);
  EXPECT_EQ(a.text(), "");  // the image replaced the text on A, and nothing came back
}

TEST_F(pairFixture, newestChangeWins) {
  // A receives B's text, but its user copies something newer before A's tick drains it: the
  // received clip is history only, and the newer local copy reaches B.
  b.desk.copyText("older, from b");
  tick(b.c);
  ASSERT_TRUE(testkit::eventually([&] { return a.c.sessions.events.size() == 1; }));
  a.desk.copyText("newer, from a");
  tick(a.c);
  EXPECT_EQ(a.text(), "newer, from a");
  ASSERT_TRUE(until([&] { return b.text() == "newer, from a"; }));
  settle();
  EXPECT_EQ(a.text(), "newer, from a");
  EXPECT_EQ(b.text(), "newer, from a");
}

}  // namespace
}  // namespace ferrow
