// Two computers of one user on one LAN and one tailnet of the installed Tailscale client: the
// session that comes up over the tailnet moves to the LAN, falls back to the tailnet when the LAN
// goes, and a computer without a usable tailnet still syncs on the LAN.
#include <iostream>
#include <utility>

#include "tests/system/fixture.h"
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
  // Nothing arrives on the LAN path any more: the session ends by its read deadline (90 s), then
  // the tailnet transport dials again within its cycle.
  EXPECT_TRUE(showsSessions(*a, 0, 120s)) << "A still shows " << a->sessions().value_or(-1);
  ASSERT_TRUE(showsSessions(*a, 1, 40s));
  ASSERT_TRUE(showsSessions(*b, 1, 20s));
  must(carry(*b, *a, freshText("after the cut"), 10s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - cut);
  must(carry(*a, *b, freshText("after the cut, back"), 10s));
  EXPECT_TRUE(devicesShow(*a, tail_.address(*b), onTailnet, 10s)) << shownControls(*a);
  std::cout << "from the cut to a text over the tailnet: " << took.count() << " ms\n";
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
