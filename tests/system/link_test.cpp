// The long link between two namespaces: a round trip takes the two delays, and streams cross it
// whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/tcp.h"
#include "tests/system/bed.h"
#include "tests/system/link.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

class linkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (std::string why = delayedLink::unavailable(); !why.empty()) GTEST_SKIP() << why;
    dir_ = fs::temp_directory_path() / (std::string(namePrefix) + std::to_string(::getpid()) + "-link");
    fs::create_directories(dir_);
    for (int side = 0; side < 2; ++side) {
      auto ns = net_.isolated(side == 0 ? "left" : "right");
      ASSERT_TRUE(ns) << ns.err().text;
      ns_[side] = fs::path(*ns).filename().string();
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The time a TCP connect takes from side 0 to side 1: one round trip.
  std::chrono::milliseconds connectTime(const delayedLink& link) {
    std::unique_ptr<tcpListener> l;
    EXPECT_TRUE(inNamespace(ns_[1], [&] { l = std::make_unique<tcpListener>(link.address(1), 0); }).ok());
    std::chrono::milliseconds took{};
    EXPECT_TRUE(inNamespace(ns_[0], [&] {
                  auto start = clock::now();
                  connPtr c = dialTcp(link.address(1), l->port(), 5s);
                  took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
                  c->close();
                }).ok());
    return took;
  }

  lan net_;
  fs::path dir_;
  std::string ns_[2];
};

TEST_F(linkTest, roundTripTakesBothDelaysAndStreamsCrossWhole) {
  struct shape {
    std::chrono::milliseconds oneWay;
    int64_t bits;
  };
  for (shape s : {shape{30ms, 839'000'000}, shape{5ms, 100'000'000}}) {
    SCOPED_TRACE(s.oneWay.count());
    auto link = delayedLink::make(dir_, ns_[0], ns_[1], {s.oneWay, s.bits});
    ASSERT_TRUE(link) << link.err().text;
    auto rtt = connectTime(**link);
    // wirefilter's timer works in whole milliseconds, and so does the measure.
    EXPECT_GE(rtt, 2 * s.oneWay - 2ms);
    EXPECT_LT(rtt, 2 * s.oneWay + 1s);
    for (int streams : {1, 2}) {
      auto took = plainStreams(**link, 8 << 20, streams);
      EXPECT_TRUE(took) << took.err().text;
    }
  }
}

}  // namespace
}  // namespace ferrow::bed
