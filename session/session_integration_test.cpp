// Complete instances, each with its own registry, settings, version counter, event queue and
// status board, connected over loopback TCP through accept.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/netns_testing.h"
#include "core/fileissue.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;

const node alpha = tailNode("node-a", "alpha.tail4e2.ts.net", "100.64.0.1");
const node beta = tailNode("node-b", "beta.tail4e2.ts.net", "100.64.0.2");
const node gamma = tailNode("node-c", "gamma.tail4e2.ts.net", "100.64.0.3");

void connect(instance& a, const node& na, instance& b, const node& nb) {
  auto [ca, cb] = loopbackPair();
  a.sessions.accept(ca, na, nb);
  b.sessions.accept(cb, nb, na);
  ASSERT_TRUE(eventually([&] {
    return registered(a.sessions, nb.ID) && registered(a.sessions, nb.ID)->ready &&
           registered(b.sessions, na.ID) && registered(b.sessions, na.ID)->ready;
  }));
  // Each session says it is connected just after it turned ready.
  ASSERT_TRUE(eventually([&] { return !a.status.statusLine().empty() && !b.status.statusLine().empty(); }));
}

clip text(std::string s) {
  clip x;
  x.kind = clipText;
  x.data = std::move(s);
  return x;
}

std::optional<event> nextEvent(instance& in) {
  return in.sessions.events.takeUntil(clock::now() + 30s);
}

class pair : public ::testing::Test {
 protected:
  void SetUp() override { connect(a, alpha, b, beta); }
  instance a, b;
};

TEST_F(pair, TextArrivesAndIsVerified) {
  EXPECT_EQ(a.status.statusLine(), "已连接 beta");
  EXPECT_EQ(b.status.statusLine(), "已连接 alpha");
  int64_t before = a.sessions.wallMs();
  announced sent = a.sessions.announce(text("hello"));
  EXPECT_EQ(sent.version, 1);
  auto e = nextEvent(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.kind, clipText);
  EXPECT_EQ(e->x.data, "hello");
  // The id is the time of the copy, not a count that starts again with every start.
  EXPECT_EQ(e->x.id, sent.id);
  EXPECT_GE(e->x.id, before);
  EXPECT_FALSE(hasOfferTag(e->x.id));
  EXPECT_EQ(e->src->remote.ID, alpha.ID);
  // The clipboard side answers once it has written the clip.
  e->src->answerClip(e->x.id, true);
  EXPECT_TRUE(eventually([&] { return a.status.statusLine() == "对端已校验"; }));
}

TEST_F(pair, NewestChangeWins) {
  ASSERT_EQ(b.sessions.broadcastTo(text("b1")), 1);
  ASSERT_TRUE(nextEvent(a));
  a.sessions.broadcastTo(text("from a"));
  auto e = nextEvent(b);
  ASSERT_TRUE(e);
  // B's receipt is B's newest change, so it would be applied...
  EXPECT_EQ(e->version, 2);
  EXPECT_EQ(e->version, b.sessions.version.load());
  // ...until B copies something after it.
  b.sessions.broadcastTo(text("b2"));
  EXPECT_LT(e->version, b.sessions.version.load());
}

clip threeFiles() {
  clip x;
  x.kind = clipFiles;
  x.paths = {"/home/u/a/x.txt", "/home/u/b/y.txt", "/home/u/c/z.txt"};
  return x;
}

TEST_F(pair, FileOfferCarriesOnlyTheCount) {
  ASSERT_EQ(a.sessions.broadcastTo(threeFiles()), 1);
  auto e = nextEvent(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.kind, clipOffer);
  EXPECT_EQ(e->x.count, 3);
  EXPECT_EQ(e->x.id, taggedId(1));
  EXPECT_TRUE(e->x.data.empty());
  EXPECT_TRUE(e->x.paths.empty());
  EXPECT_EQ(e->src->offered().id, taggedId(1));
}

// A offers files to B and C; a clip from C withdraws them on B. A second offer, pasted on B, is
// answered as unavailable, since A has no file writer.
TEST(group, WithdrawalAndUnavailableFiles) {
  fileHooks receiver;
  receiver.receiveFiles = [](conn&, const std::string&, const noteFn&, const progressFn&) {
    ADD_FAILURE() << "A has no file writer, so nothing may be streamed";
  };
  instance a, b(hubParts{code, {}, receiver}), c;
  connect(a, alpha, b, beta);
  connect(a, alpha, c, gamma);
  auto offered = [](const event& e) { return e.src->offered().kind == clipOffer; };

  a.sessions.broadcastTo(threeFiles());
  auto first = nextEvent(b);
  ASSERT_TRUE(first);
  ASSERT_TRUE(nextEvent(c));
  c.sessions.broadcastTo(text("from c"));
  ASSERT_TRUE(nextEvent(a));
  EXPECT_TRUE(eventually([&] { return b.status.fileStatus() == "来源已撤回通知，请重新复制文件"; }));
  EXPECT_FALSE(offered(*first));

  a.sessions.broadcastTo(threeFiles());
  auto second = nextEvent(b);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->src->pull("/tmp/paste-here", second->x));
  ASSERT_TRUE(eventually(
      [&] { return b.status.fileStatus() == "来源未能读取文件，请在来源设备检查文件权限并重新复制"; }));
  // The note is said just before the reader lets go of the request.
  EXPECT_TRUE(
      eventually([&] { return second->src->requested() == 0 && second->src->offered().kind == clipNone; }));
}

// Counts the bytes that pass, to see that a failed hello sends nothing beyond itself.
class countingConn : public conn {
 public:
  explicit countingConn(connPtr inner) : inner_(std::move(inner)) {}
  std::size_t readSome(void* buf, std::size_t n) override {
    std::size_t got = inner_->readSome(buf, n);
    in += got;
    return got;
  }
  void writeAll(const void* buf, std::size_t n) override {
    inner_->writeAll(buf, n);
    out += n;
  }
  void setReadDeadline(clock::time_point t) override { inner_->setReadDeadline(t); }
  void setWriteDeadline(clock::time_point t) override { inner_->setWriteDeadline(t); }
  void close() override { inner_->close(); }

  std::atomic<std::size_t> in{0}, out{0};

 private:
  connPtr inner_;
};

TEST(group, DifferentCodesFailBothHellos) {
  instance a("1111"), b("2222");
  auto [ra, rb] = loopbackPair();
  auto ca = std::make_shared<countingConn>(ra), cb = std::make_shared<countingConn>(rb);
  // launch hands the sessions back: both may have ended before a lookup would find them.
  peerPtr pa = a.sessions.launch(ca, alpha, beta, {}), pb = b.sessions.launch(cb, beta, alpha, {});
  ASSERT_TRUE(pa && pb);
  ASSERT_TRUE(pa->waitEnded(30s));
  ASSERT_TRUE(pb->waitEnded(30s));
  for (auto* c : {ca.get(), cb.get()}) {
    EXPECT_EQ(c->out.load(), helloSize);
    EXPECT_EQ(c->in.load(), helloSize);
  }
  for (auto* in : {&a, &b}) EXPECT_EQ(in->status.statusLine(), "请确认两端版本及配对码相同");
  EXPECT_EQ(pa->failure()->text, "数据无效或文件已改变");
}

// B's main thread stops draining: its reader waits, the connection backs up, A's writer stalls,
// and the outgoing queue filling up closes A's session instead of blocking A.
TEST_F(pair, FullOutgoingQueueClosesTheSession) {
  peerPtr toB = registered(a.sessions, beta.ID);
  const std::string mib(1 << 20, 'q');
  int sent = 0;
  while (toB->ready && sent < 1000) {
    a.sessions.broadcastTo(text(mib));
    ++sent;
    // One frame at a time while the writer keeps up, so only a stalled writer fills the queue.
    eventually([&] { return toB->outgoing.size() == 0; }, 100ms);
  }
  ASSERT_TRUE(toB->waitEnded(30s));
  EXPECT_EQ(b.sessions.events.size(), eventMax);
  EXPECT_GT(sent, int(eventMax + outgoingMax));
  EXPECT_EQ(a.status.statusLine(), "连接中断，等待重连");
  EXPECT_EQ(registered(a.sessions, beta.ID), nullptr);
}

// A computer that dials although a session is ready here found that session dead first (its
// adapter went, it slept or restarted): the new connection takes the old one's place on both
// sides at once. While the old one is young, the two are both computers dialling at once, and the
// newcomer is refused as before.
TEST(group, ANewConnectionReplacesASettledSessionOfTheSameComputer) {
  for (bool settled : {true, false}) {
    sessionTimes t;
    t.supersede = settled ? 200ms : 1h;
    instance a(code, t), b(code, t);
    connect(a, alpha, b, beta);
    peerPtr oldAB = registered(a.sessions, beta.ID), oldBA = registered(b.sessions, alpha.ID);
    std::this_thread::sleep_for(300ms);
    auto [ca, cb] = loopbackPair();
    a.sessions.accept(ca, alpha, beta);
    b.sessions.accept(cb, beta, alpha);
    if (!settled) {
      // Refused at once, in accept itself: nothing to wait for.
      EXPECT_EQ(registered(a.sessions, beta.ID), oldAB);
      EXPECT_EQ(registered(b.sessions, alpha.ID), oldBA);
      EXPECT_TRUE(oldAB->ready && oldBA->ready);
      continue;
    }
    ASSERT_TRUE(oldAB->waitEnded(10s) && oldBA->waitEnded(10s));
    ASSERT_TRUE(eventually([&] {
      peerPtr ab = registered(a.sessions, beta.ID), ba = registered(b.sessions, alpha.ID);
      return ab && ab != oldAB && ab->ready && ba && ba != oldBA && ba->ready;
    }));
    // The old session's end says nothing over the new one's connected line, and owes nothing.
    EXPECT_TRUE(eventually([&] { return a.status.statusLine() == "已连接 beta"; }));
    EXPECT_TRUE(a.sessions.unreachable().empty());
    a.sessions.announce(text("on the new session"));
    auto e = nextEvent(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->x.data, "on the new session");
  }
}

// A pulled cable: nothing is refused or reset, the packets just stop. Both ends must notice it by
// themselves, long before the frame stream's read deadline, so that they can redial elsewhere. The
// bounds sit well above the kernel's limit plus a keep-alive period and below that deadline.
class cutLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = privateNetwork({}); !why.empty()) GTEST_SKIP() << why;
  }
  static void expectLost(instance& in, const peerPtr& p, const node& other) {
    ASSERT_TRUE(p->waitEnded(60s)) << "still waiting on a dead link";
    ASSERT_TRUE(p->failure());
    EXPECT_TRUE(linkLost(*p->failure())) << p->failure()->text;
    auto gone = in.sessions.unreachable();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].ID, other.ID);
  }
};

TEST_F(cutLink, BothEndsEndTheSessionAndCountTheOtherUnreachable) {
  instance a, b;
  connect(a, alpha, b, beta);
  EXPECT_TRUE(a.sessions.unreachable().empty());
  peerPtr toB = registered(a.sessions, beta.ID), toA = registered(b.sessions, alpha.ID);
  ASSERT_TRUE(cutTcp());
  a.sessions.announce(text("into the cut"));
  expectLost(a, toB, beta);
  expectLost(b, toA, alpha);
  EXPECT_EQ(a.status.statusLine(), "连接中断，等待重连");
  // Back: no longer owed anything as unreachable.
  ASSERT_TRUE(restoreTcp());
  connect(a, alpha, b, beta);
  EXPECT_TRUE(a.sessions.unreachable().empty());
}

// A paste whose stream the cut ends fails on both sides with the cause, not a guess at paths.
TEST_F(cutLink, PasteAcrossTheCutFailsWithTheLostConnection) {
  fileHooks endless;
  endless.writeFiles = [](conn& w, int64_t id, const std::vector<std::string>&, const noteFn&,
                          const progressFn&) {
    header(w, kindFileStream, id);
    const std::string block(1 << 16, 'f');
    for (;;) w.writeAll(block.data(), block.size());
  };
  endless.receiveFiles = [](conn& r, const std::string&, const noteFn&, const progressFn&) {
    char buf[1 << 16];
    for (;;) r.readSome(buf, sizeof buf);
  };
  instance a(hubParts{code, {}, endless}), b(hubParts{code, {}, endless});
  connect(a, alpha, b, beta);
  a.sessions.broadcastTo(threeFiles());
  auto offer = nextEvent(b);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(offer->src->pull("/tmp/paste-here", offer->x));
  peerPtr toB = registered(a.sessions, beta.ID), toA = registered(b.sessions, alpha.ID);
  ASSERT_TRUE(eventually([&] { return toA->transfers.load() == 1 && toB->transfers.load() == 1; }));
  ASSERT_TRUE(cutTcp());
  expectLost(a, toB, beta);
  expectLost(b, toA, alpha);
  EXPECT_EQ(a.status.fileStatus(), "发送失败 · 连接已断开");
  EXPECT_EQ(b.status.fileStatus(), "接收失败 · 连接已断开");
}

}  // namespace
}  // namespace ferrow
