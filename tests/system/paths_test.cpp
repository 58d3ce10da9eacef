// Two computers of one user on one LAN and one tailnet of the installed Tailscale client: the
// session that comes up over the tailnet moves to the LAN, falls back to the tailnet when the LAN
// is cut, its adapter goes down or its address goes, survives a computer held up past its
// deadlines, and a computer without a usable tailnet still syncs on the LAN.
#include <csignal>
#include <iostream>
#include <thread>
#include <utility>

#include "tests/system/fixture.h"
#include "tests/system/run.h"
#include "tests/system/systemtail.h"

namespace ferrow::bed {
namespace {

class pathsTest : public bedTest {
 protected:
  void SetUp() override {
    bedTest::SetUp();
    if (IsSkipped()) return;
    if (program("nft").empty()) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
  }

  systemTailnet tail_;
};

TEST_F(pathsTest, tailnetSessionMovesToTheLANAndCarriesTextBothWays) {
  computer* a = must(bed_->add("a", "1234"));
  computer* b = must(bed_->add("b", "1234"));
  must(meetOverTailnet(tail_, *a, *b));
  EXPECT_TRUE(devicesShow(*a, b->ip, onLAN, 10s)) << shownControls(*a);
  EXPECT_TRUE(devicesShow(*b, a->ip, onLAN, 10s)) << shownControls(*b);
  must(carry(*a, *b, freshText("from A"), 5s));
  must(carry(*b, *a, freshText("from B"), 5s));
  // The frames travel on the LAN: without the tailnet they still arrive.
  must(cutAdapter(a->netns(), tailAdapter));
  must(carry(*b, *a, freshText("from B, tailnet cut"), 5s));
  must(carry(*a, *b, freshText("from A, tailnet cut"), 5s));
}

TEST_F(pathsTest, cutLANEndsTheSessionAndTheComputersReconnectOverTheTailnet) {
  computer* a = must(bed_->add("a", "1234"));
  computer* b = must(bed_->add("b", "1234"));
  must(meetOverTailnet(tail_, *a, *b));
  ASSERT_TRUE(devicesShow(*a, b->ip, onLAN, 10s)) << shownControls(*a);
  must(carry(*b, *a, freshText("before the cut"), 5s));

  auto cut = steady::now();
  must(cutAdapter(a->netns(), "eth0"));
  // Copied into the dead link: it reaches B once the computers meet again.
  const std::string lost = freshText("into the cut");
  must(a->desk().copy(lost));
  // Nothing arrives on the LAN path any more: the kernel gives up on the unacknowledged data
  // within seconds, well before the frame stream's 90-second read deadline; then the tailnet
  // transport dials again within its cycle.
  EXPECT_TRUE(showsSessions(*a, 0, 45s)) << "A still shows " << a->sessions().value_or(-1);
  ASSERT_TRUE(showsSessions(*a, 1, 40s));
  ASSERT_TRUE(showsSessions(*b, 1, 20s));
  EXPECT_TRUE(waitFor([&] { return b->desk().paste() == lost; }, 10s))
      << "B shows " << b->desk().paste().value_or("nothing");
  must(carry(*b, *a, freshText("after the cut"), 10s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - cut);
  must(carry(*a, *b, freshText("after the cut, back"), 10s));
  EXPECT_TRUE(devicesShow(*a, tail_.address(*b), onTailnet, 10s)) << shownControls(*a);
  std::cout << "from the cut to a text over the tailnet: " << took.count() << " ms\n";
}

// The LAN back under the tailnet session that the cut left: once the computers hear each other's
// beacons again, the session moves to the LAN.
TEST_F(pathsTest, theLANRestoredUnderATailnetSessionIsTakenAgain) {
  computer* a = must(bed_->add("a", "1234"));
  computer* b = must(bed_->add("b", "1234"));
  must(meetOverTailnet(tail_, *a, *b));
  ASSERT_TRUE(devicesShow(*a, b->ip, onLAN, 10s)) << shownControls(*a);
  must(cutAdapter(a->netns(), "eth0"));
  must(carry(*b, *a, freshText("over the tailnet"), 60s));
  ASSERT_TRUE(devicesShow(*a, tail_.address(*b), onTailnet, 10s)) << shownControls(*a);
  must(mendAdapter(a->netns()));
  auto mended = steady::now();
  EXPECT_TRUE(devicesShow(*a, b->ip, onLAN, 30s)) << shownControls(*a);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - mended);
  must(carry(*a, *b, freshText("on the LAN again"), 10s));
  must(carry(*b, *a, freshText("and back"), 10s));
  std::cout << "from the LAN's return to the session on it: " << took.count() << " ms\n";
}

// The LAN adapter taken down, or its address gone: the computer itself ends the session on it at
// once (from the kernel's events), and the text copied right after arrives over the tailnet long
// before the kernel's limit for unacknowledged data would have ended the session.
class localChangeTest : public pathsTest {
 protected:
  void survives(const std::vector<std::string>& change) {
    computer* a = must(bed_->add("a", "1234"));
    computer* b = must(bed_->add("b", "1234"));
    must(meetOverTailnet(tail_, *a, *b));
    ASSERT_TRUE(devicesShow(*a, b->ip, onLAN, 10s)) << shownControls(*a);
    must(carry(*b, *a, freshText("before"), 5s));
    std::vector<std::string> argv{"ip", "netns", "exec", a->netns()};
    argv.insert(argv.end(), change.begin(), change.end());
    ran r = run(argv);
    ASSERT_TRUE(r.ok()) << r.out;
    auto took = carry(*a, *b, freshText("after the change"), 18s);
    ASSERT_TRUE(took) << took.err().text;
    must(carry(*b, *a, freshText("and back"), 10s));
    std::cout << "from the change to a text over the tailnet: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms\n";
  }
};

TEST_F(localChangeTest, anAdapterTakenDownMovesToTheTailnetAtOnce) {
  survives({"ip", "link", "set", "eth0", "down"});
}

TEST_F(localChangeTest, anAddressGoneMovesToTheTailnetAtOnce) {
  survives({"ip", "addr", "flush", "dev", "eth0"});
}

// One computer held up for longer than the frame stream's read deadline, as a sleep looks to the
// other side, then let go: a text copied right after arrives. 95 s instead of two minutes: past
// the deadline the behaviour no longer changes.
TEST_F(pathsTest, aComputerFrozenPastTheReadDeadlineSyncsOnceWoken) {
  computer* a = must(bed_->add("a", "1234"));
  computer* b = must(bed_->add("b", "1234"));
  must(meetOverTailnet(tail_, *a, *b));
  must(carry(*b, *a, freshText("before the freeze"), 10s));
  a->signal(SIGSTOP);
  std::this_thread::sleep_for(95s);
  a->signal(SIGCONT);
  auto woke = carry(*b, *a, freshText("right after the wake"), 40s);
  ASSERT_TRUE(woke) << woke.err().text;
  must(carry(*a, *b, freshText("and back"), 20s));
  std::cout << "wake to a text: " << std::chrono::duration_cast<std::chrono::milliseconds>(*woke).count()
            << " ms\n";
}

TEST_F(pathsTest, computersWithoutAUsableTailnetSyncOnTheLAN) {
  // A's client is signed in to a tailnet where it is alone; B has no client at all.
  computer* a = must(bed_->add("a", "1234"));
  computer* b = must(bed_->add("b", "1234"));
  must(tail_.join(*a));
  must(a->start());
  must(b->start());
  must(pair(*a, *b));
  EXPECT_TRUE(devicesShow(*a, b->ip, onLAN, 10s)) << shownControls(*a);
  must(carry(*a, *b, freshText("from A"), 5s));
  must(carry(*b, *a, freshText("from B"), 5s));
}

}  // namespace
}  // namespace ferrow::bed
