#include "session/tailscale/throttle.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

struct throttled {
  clock::time_point now = clock::now();
  helloThrottle t{[this] { return now; }};
};

TEST(helloThrottle, waitsLongerAfterEachFailureFromTheThird) {
  throttled c;
  EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  EXPECT_TRUE(c.t.allowed("n1", "100.64.0.9"));
  // The third failure is told, once, and makes it wait; each further one doubles the wait.
  EXPECT_TRUE(c.t.failed("n1", "100.64.0.9"));
  for (auto wait : {30s, 60s, 120s}) {
    EXPECT_FALSE(c.t.allowed("n1", "100.64.0.9"));
    c.now += wait - 1s;
    EXPECT_FALSE(c.t.allowed("n1", "100.64.0.9")) << wait.count();
    c.now += 1s;
    EXPECT_TRUE(c.t.allowed("n1", "100.64.0.9")) << wait.count();
    EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  }
}

TEST(helloThrottle, tenThousandGuessesTakeMonths) {
  throttled c;
  auto start = c.now;
  for (int i = 0; i < 10000; ++i) {
    c.t.failed("n1", "100.64.0.9");
    while (!c.t.allowed("n1", "100.64.0.9")) c.now += 10s;
  }
  EXPECT_GT(c.now - start, std::chrono::hours(24 * 90));
}

TEST(helloThrottle, eitherTheIdentityOrTheAddressMakesItWait) {
  throttled c;
  for (int i = 0; i < helloThrottle::freeFailures; ++i) c.t.failed("n1", "100.64.0.9");
  EXPECT_FALSE(c.t.allowed("n1", "100.64.0.10"));  // a new address of the same node
  EXPECT_FALSE(c.t.allowed("n2", "100.64.0.9"));   // a new node on the same address
  EXPECT_TRUE(c.t.allowed("n2", "100.64.0.10"));
}

TEST(helloThrottle, aVerifiedProofStartsAfresh) {
  throttled c;
  for (int i = 0; i < helloThrottle::freeFailures; ++i) c.t.failed("n1", "100.64.0.9");
  c.t.verified("n1", "100.64.0.9");
  EXPECT_TRUE(c.t.allowed("n1", "100.64.0.9"));
  EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  EXPECT_TRUE(c.t.allowed("n1", "100.64.0.9"));
  // Told once per computer: waiting again says nothing new.
  EXPECT_FALSE(c.t.failed("n1", "100.64.0.9"));
  EXPECT_FALSE(c.t.allowed("n1", "100.64.0.9"));
}

}  // namespace
}  // namespace ferrow
