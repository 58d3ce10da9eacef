// The registry and the transport entry: who may become a session, who hears a broadcast, and
// that every task ends with the hub.
#include "session/hub.h"

#include <gtest/gtest.h>

#include <vector>

#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;

const node self = tailNode("self-id", "self");

// A session that waits in its hello for as long as the test runs.
connPtr pending(instance& in, const node& remote) {
  // No hello is ever sent on the returned end; the caller holds on to it for as long as the
  // session should stay registered.
  auto [mine, theirs] = socketPair();
  in.sessions.accept(theirs, self, remote);
  return mine;
}

// before creates the reason for the refusal, and remote is the node that then tries to connect.
// Connections put in keep are held until the test ends.
struct refusalCase {
  const char* name;
  std::function<void(instance&, std::vector<connPtr>& keep)> before;
  node remote;
};

class refusalTest : public ::testing::TestWithParam<refusalCase> {};

TEST_P(refusalTest, ClosesTheConnection) {
  instance in;
  std::vector<connPtr> keep;
  GetParam().before(in, keep);
  // Compared with the count afterwards instead of with zero, because some cases register sessions
  // first: one for AlreadyRegistered, 64 for SixtyFifth, none for Paused.
  std::size_t before = registeredCount(in.sessions);
  auto [mine, theirs] = socketPair();
  in.sessions.accept(theirs, self, GetParam().remote);
  EXPECT_TRUE(rawPeer{mine}.closedByOther());
  EXPECT_EQ(registeredCount(in.sessions), before);
}

void directSessionWithTag(instance& in, std::vector<connPtr>& keep) {
  node direct = directNode("AB12", "desk", "192.168.1.9");
  // The same tag accept() derives from the ID "tail-1". The session itself is registered as
  // "AB12", so the tag, not a duplicate ID, must cause the refusal.
  direct.TailID = tailTag("tail-1");
  auto [mine, theirs] = socketPair();
  keep.push_back(mine);
  ASSERT_TRUE(in.sessions.launch(theirs, self, direct, {}));
}

// Fills the registry with n0 to n63, all still in their hello, which count towards the limit like
// ready ones. The node refused afterwards has an unused ID, so only the size check can turn it
// away.
void sixtyFour(instance& in, std::vector<connPtr>& keep) {
  for (int i = 0; i < int(sessionsMax); ++i) keep.push_back(pending(in, tailNode("n" + std::to_string(i))));
  ASSERT_EQ(registeredCount(in.sessions), sessionsMax);
}

INSTANTIATE_TEST_SUITE_P(
    Accept, refusalTest,
    ::testing::Values(
        refusalCase{"ConnectedDirectly", directSessionWithTag, tailNode("tail-1")},
        refusalCase{"Paused", [](instance& in, auto&) { in.paused = true; }, tailNode("tail-1")},
        refusalCase{"Blocked",
                    [](instance& in, auto&) {
                      auto s = std::make_shared<desktopSettings>();
                      s->Devices["tail-1"].Mode = modeBlocked;
                      in.settings.publish(s);
                    },
                    tailNode("tail-1")},
        refusalCase{"AlreadyRegistered",
                    [](instance& in, auto& keep) { keep.push_back(pending(in, tailNode("tail-1"))); },
                    tailNode("tail-1")},
        refusalCase{"SixtyFifth", sixtyFour, tailNode("tail-65")}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(sessionHub, RememberRunsOnceWhenEstablished) {
  instance in;
  std::atomic<int> remembered{0};
  node direct = directNode("AB12", "desk", "192.168.1.9");
  auto [mine, theirs] = socketPair();
  peerPtr p = in.sessions.launch(theirs, self, direct, {[&] { ++remembered; }});
  ASSERT_TRUE(p);
  // Safe to read without waiting, as the remote side has not yet sent its hello.
  EXPECT_EQ(remembered.load(), 0) << "not before the hello";
  rawPeer raw{mine};
  raw.hello(code, direct.ID, self.ID);
  raw.start();
  ASSERT_TRUE(eventually([&] { return p->ready.load(); }));
  // Read as soon as ready is seen, without a further wait, so the callback must have run before
  // the session turns ready.
  EXPECT_EQ(remembered.load(), 1);
  EXPECT_GE(p->handshake, 0);
}

// The counterpart of the ConnectedDirectly case: the tag of "tail-2" differs from the one the
// direct session carries, so both sessions stay.
TEST(sessionHub, AcceptsAnotherComputerBesideADirectOne) {
  instance in;
  std::vector<connPtr> keep;
  directSessionWithTag(in, keep);
  keep.push_back(pending(in, tailNode("tail-2")));
  EXPECT_EQ(registeredCount(in.sessions), 2u);
}

clip text(std::string s) {
  clip x;
  x.kind = clipText;
  x.data = std::move(s);
  return x;
}

TEST(sessionHub, BroadcastToATarget) {
  instance in;
  node sendOnlyToUs = tailNode("r2", "r2");
  auto s = std::make_shared<desktopSettings>();
  s->Devices[sendOnlyToUs.ID].Mode = modeReceiveOnly;  // we receive from it, never send to it
  in.settings.publish(s);
  rawPeer one = startRaw(in, tailNode("r1", "r1"));
  rawPeer two = startRaw(in, sendOnlyToUs);
  connPtr waiting = pending(in, tailNode("r3"));
  ASSERT_TRUE(eventually([&] { return in.sessions.live().size() == 2; }));

  // Shares the ID of the registered r1 but was never registered itself, so announce() must reject
  // it by comparing pointers.
  auto unregistered = std::make_shared<peer>(in.sessions, socketPair().first, tailNode("r1"));
  EXPECT_EQ(in.sessions.broadcastTo(text("x"), unregistered), 0);
  EXPECT_EQ(in.sessions.broadcastTo(text("x"), registered(in.sessions, "r3")), 0) << "not ready";
  EXPECT_EQ(in.sessions.broadcastTo(text("x"), registered(in.sessions, "r2")), 0) << "may not send to it";
  // Refused targets use up no version, which is why the next announcement gets exactly 1.
  EXPECT_EQ(in.sessions.version.load(), 0);

  announced first = in.sessions.announce(text("only one"), registered(in.sessions, "r1"));
  EXPECT_EQ(first.version, 1);
  // Read before the next: a clip still queued when a newer one comes is not written.
  EXPECT_EQ(one.frame(), clipFrame(kindText, first.id, "only one"));
  // Without a target the clip goes to r1 alone: r2 is skipped by its mode and r3 because it is not
  // ready. Its id is larger even within the same millisecond, since stamp() goes at least one
  // above the last.
  announced second = in.sessions.announce(text("everyone"));
  EXPECT_EQ(second.version, 2);
  EXPECT_GT(second.id, first.id);
  EXPECT_EQ(one.frame(), clipFrame(kindText, second.id, "everyone"));
  // r2 heard neither clip: the first frame it gets is the answer to a clip of its own.
  int64_t later = in.sessions.lastStamp() + 1;
  two.send(clipFrame(kindText, later, "from r2"));
  auto e = in.sessions.events.takeUntil(clock::now() + 10s);
  ASSERT_TRUE(e);
  // The test takes the event in place of the main tick and answers it, which makes the session
  // send the verified frame with the clip's id.
  e->src->answerClip(e->x.id, true);
  EXPECT_EQ(two.frame(), headerBytes(kindVerified, later));
}

TEST(sessionHub, DropTailClosesOnlyTailnetSessions) {
  instance in;
  node direct = directNode("D1", "desk", "10.0.0.2");
  rawPeer d = startRaw(in, direct);
  rawPeer t = startRaw(in, tailNode("t1", "t1"));
  ASSERT_TRUE(eventually([&] { return in.sessions.live().size() == 2; }));
  in.sessions.dropTail();
  EXPECT_TRUE(t.closedByOther());
  // Waits because closing does not remove the entry at once; the session's own task does that when
  // it cleans up.
  ASSERT_TRUE(eventually([&] { return registeredCount(in.sessions) == 1; }));
  EXPECT_NE(registered(in.sessions, "D1"), nullptr);
  in.sessions.stopPeers();
  EXPECT_TRUE(d.closedByOther());
  // Needs no wait, since stopPeers() marks the sessions not ready before it returns, even if their
  // tasks are still ending.
  EXPECT_TRUE(in.sessions.live().empty());
}

// The main thread stopped draining: readers wait for room, and shutdown still ends them.
TEST(sessionHub, ShutdownEndsReadersWaitingForTheEventQueue) {
  // Held by pointer so that the whole instance can be destroyed before the last check on the far
  // end.
  auto in = std::make_unique<instance>();
  rawPeer raw = startRaw(*in, tailNode("r1", "r1"));
  for (int i = 1; i <= int(eventMax); ++i) {
    raw.send(clipFrame(kindText, i, "x"));
    // Waiting for each clip to arrive makes sure all 32 places are taken before the extra one is
    // sent.
    ASSERT_TRUE(eventually([&] { return in->sessions.events.size() == std::size_t(i); }));
  }
  raw.send(clipFrame(kindText, 99, "no room"));
  EXPECT_EQ(in->sessions.events.size(), eventMax);
  peerPtr p = registered(in->sessions, "r1");
  in->sessions.shutdown();
  // A wait of zero is enough: shutdown() joins the tasks, so the session must already have ended
  // and left the registry. The pointer taken beforehand keeps the peer usable here.
  EXPECT_TRUE(p->waitEnded(0s));
  EXPECT_EQ(registeredCount(in->sessions), 0u);
  in.reset();
  EXPECT_TRUE(raw.closedByOther());
}

// Nothing resets closing_ once it is set, so launch() closes any connection that arrives later.
TEST(sessionHub, ShutdownRefusesNewSessions) {
  instance in;
  in.sessions.shutdown();
  auto [mine, theirs] = socketPair();
  in.sessions.accept(theirs, self, tailNode("late"));
  EXPECT_TRUE(rawPeer{mine}.closedByOther());
  EXPECT_EQ(registeredCount(in.sessions), 0u);
}

}  // namespace
}  // namespace ferrow
