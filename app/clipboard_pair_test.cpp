// Two complete app instances in one process, joined over loopback TCP through the session layer,
// each with its own scripted desktop and configuration folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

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

// Joins two computers over a relay that can hold their traffic, as a link that drops it does:
// what either side writes meanwhile arrives only once the link is mended.
struct heldLink {
  std::atomic<bool> held{false};
  connPtr rx, ry;
  std::jthread toA, toB;

  ~heldLink() {
    if (rx) rx->close();
    if (ry) ry->close();
  }
  void join(computer& x, computer& y) {
    auto [cx, relayX] = testkit::loopbackPair();
    auto [cy, relayY] = testkit::loopbackPair();
    rx = relayX;
    ry = relayY;
    toB = pump(rx, ry);
    toA = pump(ry, rx);
    x.c.sessions.accept(cx, testkit::tailNode(x.id, x.id), testkit::tailNode(y.id, y.id, "100.100.1.3"));
    y.c.sessions.accept(cy, testkit::tailNode(y.id, y.id), testkit::tailNode(x.id, x.id, "100.100.1.2"));
  }
  std::jthread pump(connPtr from, connPtr to) {
    return std::jthread([this, from, to] {
      char buf[65536];
      try {
        for (;;) {
          std::size_t n = from->readSome(buf, sizeof buf);
          while (held) std::this_thread::sleep_for(1ms);
          to->writeAll(buf, n);
        }
      } catch (const abortError&) {
        from->close();
        to->close();
      }
    });
  }
};

bool joined(computer& x, computer& y) {
  return testkit::eventually(
      [&] { return x.c.sessions.live().size() == 1 && y.c.sessions.live().size() == 1; });
}

// Copies text on one computer and waits until the other shows it, its ticks running meanwhile.
bool copyReaches(computer& from, computer& to, const std::string& text) {
  from.desk.copyText(text);
  tick(from.c);
  return testkit::eventually([&] {
    tick(to.c);
    return to.text() == text;
  });
}

// Both computers copy while the link between them drops everything; once it is mended each gets
// the other's copy late. Both end on the same one, whichever arrived last.
TEST(heldPair, copiesMadeDuringAPartitionConverge) {
  computer a{"computer-a"}, b{"computer-b"};
  heldLink link;
  link.join(a, b);
  ASSERT_TRUE(joined(a, b));
  link.held = true;
  a.desk.copyText("copied on a during the drop");
  tick(a.c);
  std::this_thread::sleep_for(5ms);
  b.desk.copyText("copied on b during the drop");
  tick(b.c);
  link.held = false;
  ASSERT_TRUE(testkit::eventually([&] {
    tick(a.c);
    tick(b.c);
    return a.text() == "copied on b during the drop";
  }));
  // Long enough for a's copy to have reached b as well.
  for (int i = 0; i < 50; ++i) {
    tick(a.c);
    tick(b.c);
    std::this_thread::sleep_for(4ms);
  }
  // b copied last.
  EXPECT_EQ(a.text(), "copied on b during the drop");
  EXPECT_EQ(b.text(), "copied on b during the drop");
}

// A computer that restarted copies again: its copy is newer than what it sent before the
// restart, and the other computer writes it.
TEST(heldPair, aRestartedComputersFirstCopyWins) {
  computer a{"computer-a"};
  {
    computer b{"computer-b"};
    heldLink link;
    link.join(a, b);
    ASSERT_TRUE(joined(a, b));
    ASSERT_TRUE(copyReaches(b, a, "before the restart"));
  }
  ASSERT_TRUE(testkit::eventually([&] { return a.c.sessions.live().empty(); }));
  std::this_thread::sleep_for(5ms);
  computer again{"computer-b"};
  heldLink link;
  link.join(a, again);
  ASSERT_TRUE(joined(a, again));
  ASSERT_TRUE(copyReaches(again, a, "after the restart"));
}

// "重启升级" while a parcel is on its way, on either end: the transfer alert, and no restart; once
// it has ended, the restart question comes.
TEST_F(pairFixture, noRestartDuringADirectSend) {
  tempFolder source;
  auto file = source.path() / "report.pdf";
  std::ofstream(file) << "the report";
  int launches = 0;
  for (computer* x : {&a, &b}) {
    x->c.updates.preparedVersion = "9.0.0";
    x->c.updates.preparedPath = "/opt/ferrow-9.0.0/Ferrow";
    x->c.updates.launch = [&launches](const std::filesystem::path&) {
      ++launches;
      return result<void>{};
    };
  }
  deliveryPtr out = a.c.parcels->deliver(a.c.sessions.live().at(0), {file.string()});
  ASSERT_TRUE(out);
  // B's tick is not run, so its offer stays undecided: going out on A, coming in on B.
  ASSERT_TRUE(testkit::eventually([&] { return busyFiles(b.c.updates); }));
  for (computer* x : {&a, &b}) {
    EXPECT_TRUE(busyFiles(x->c.updates)) << x->id;
    x->desk.answerAlert(0);
    activateUpdate(x->c.updates);
    ASSERT_EQ(x->desk.alerts.size(), 1u) << x->id;
    EXPECT_EQ(x->desk.alerts[0].message, "请在文件传输结束后再升级。") << x->id;
  }
  EXPECT_EQ(launches, 0);

  a.c.parcels->cancel(out);
  ASSERT_TRUE(testkit::eventually([&] { return !busyFiles(a.c.updates) && !busyFiles(b.c.updates); }));
  a.desk.answerAlert(1);  // "取消"
  activateUpdate(a.c.updates);
  ASSERT_EQ(a.desk.alerts.size(), 2u);
  EXPECT_EQ(a.desk.alerts[1].message, "更新已验证。退出青岚并打开新版？");
}

}  // namespace
}  // namespace ferrow
