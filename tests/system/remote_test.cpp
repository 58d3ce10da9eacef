// Remote access between computers on different LANs, as their users see it: nothing leads from
// one LAN to the other except the tailnet, which the two computers' stand-in tailscaleds carry.
#include "tests/system/fixture.h"
#include "tests/system/tailnet.h"

namespace ferrow::bed {
namespace {

// Sign-in, two of the bridge's 2-second polls, and a loaded machine.
constexpr auto bridgeReady = 30s;
constexpr auto relayEnd = 15s;
// The same address opens a new-pairing prompt at most once in this time.
constexpr auto promptWindow = 16s;

TEST_F(bedTest, computersOnDifferentLansSyncThroughTheTailnetAndEitherSideEndsIt) {
  standinTailnet tailnet(*bed_);
  computer& a = *must(bed_->add("a", "1234", 0));
  computer& b = *must(bed_->add("b", "1234", 1));
  must(tailnet.join(a, "nA", "100.64.0.1"));
  must(tailnet.join(b, "nB", "100.64.0.2"));
  must(a.start());
  must(b.start());
  must(startRemote(a));
  must(startRemote(b));

  // A ends the first relay, B the second; each time the other side's bridge stays up.
  computer* again = nullptr;
  steady::time_point prompted{};
  for (computer* stopper : {&a, &b}) {
    SCOPED_TRACE(stopper->name + " disconnects");
    if (again) must(startRemote(*again));
    must(tailnet.link(a, b, bridgeReady));
    // A relayed pairing is never remembered: the second asks again, which must wait.
    std::this_thread::sleep_until(prompted + promptWindow);
    must(selectFirstDevice(a, bridgeReady));
    must(selectFirstDevice(b, bridgeReady));
    std::string code = must(pairedThroughRelay(a, b));
    prompted = steady::now();
    EXPECT_EQ(code, expectedCode(must(a.deviceKey()), must(b.deviceKey())));
    // A's node ID is the smaller: A dials over the tailnet, B's node takes it in.
    EXPECT_NE(tailnet.log(a).find("dial 100.64.0.2:39482"), std::string::npos) << tailnet.log(a);
    EXPECT_NE(tailnet.log(b).find("inbound 100.64.0.1:"), std::string::npos) << tailnet.log(b);

    must(carry(a, b, freshText("A → B through the tailnet"), 10s));
    must(carry(b, a, freshText("B → A through the tailnet"), 10s));

    must(disconnectRemote(*stopper));
    EXPECT_TRUE(showsSessions(a, 0, relayEnd)) << "A still shows " << a.sessions().value_or(-1);
    EXPECT_TRUE(showsSessions(b, 0, relayEnd)) << "B still shows " << b.sessions().value_or(-1);
    // The stopping side's node logged out and its daemon ended.
    EXPECT_TRUE(
        waitFor([&] { return tailnet.log(*stopper).find("sigterm") != std::string::npos; }, relayEnd));
    EXPECT_NE(tailnet.log(*stopper).find("logout"), std::string::npos);
    for (computer* c : {&a, &b}) EXPECT_TRUE(c->running()) << c->name;
    again = stopper;
  }
}

}  // namespace
}  // namespace ferrow::bed
