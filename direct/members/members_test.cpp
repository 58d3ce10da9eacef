/*
 * Tests member hints at three levels: applyMembers() with handmade hints, refreshMembers() with a
 * replaced reader and clock, and readMembers() with shell scripts in the helper's place. The first
 * two work on a real directNet and look at the candidate table behind it. Queries run on other
 * threads, so the tests steer them with a gate, a clock moved by hand and an atomic counter, and
 * call waitIdle() before they look at a result. The script tests need /bin/sh and set variables of
 * the test process itself.
 */
#include "direct/members/members.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "direct/net/test_util.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh directNet, with sync running until the test sets paused.
class membersTest : public ::testing::Test {
 protected:
  membersTest() {
    // One own address, so that a query drops it.
    d.interfaces = [] {
      return result<std::vector<ifaceAddr>>(std::vector<ifaceAddr>{{"eth0", true, true, {10, 9, 0, 1}, {}}});
    };
  }

  std::vector<candidatePtr> members() { return d.heard.members(); }

  // Waits until no query runs (or 10 s passed).
  void waitIdle() {
    // 10000 rounds of 1 ms; polling is enough, as the end of a query is seen only through
    // querying().
    for (int i = 0; i < 10000; ++i) {
      if (!d.heard.querying()) return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the member query did not end";
  }

  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  // Declared last because it is built from the three members above; it is also destroyed first,
  // while they still exist.
  directNet d{settings, status, paused};
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Holds the queries that wait on it until opened; opens at the latest when the test ends, so that
// no task of the record stays blocked.
class gate {
 public:
  ~gate() { open(); }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    // Notifies after the lock is released, so a woken query need not wait for mu_ again.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A steady-clock reading that only the test moves.
class fakeClock {
 public:
  // Locked because the query's task reads the time while the test may be moving it.
  clock::time_point now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(clock::duration by) {
    std::lock_guard lock(mu_);
    t_ += by;
  }

 private:
  std::mutex mu_;
  clock::time_point t_ = clock::now();
};

TEST_F(membersTest, ApplyKeepsOnlyAcceptableHints) {
  std::vector<memberHint> hints{
      {"192.168.1.5", "own", "netbird"},
      {"127.0.0.1", "loop", "netbird"},
      {"10.1.0.1", repeat("界", 49), "netbird"},
      {"10.1.0.2", repeat("界", 48), "easytier"},
      {"10.1.0.3", "zt", "zerotier"},
      {"10.1.0.4", "case", "NetBird"},
      {"", "empty", "wireguard"},
      {"010.1.0.5", "", "wireguard"},
      {"224.0.0.1", "", "wireguard"},
      {"0.1.2.3", "", "wireguard"},
      {"10.1.0.7", "bad\xff", "netbird"},
      {"8.8.8.8", "", "wireguard"},
      {"10.1.0.6", "six", "netbird"},
  };
  auto t = clock::now();
  applyMembers(d, hints, {"10.9.0.1", "192.168.1.5"}, d.heard.epoch(), t);
  auto got = members();
  struct row {
    std::string ip, provider, label;
    bool operator==(const row&) const = default;
  };
  std::vector<row> rows;
  for (const auto& c : got) {
    rows.push_back({c->ip, c->provider, c->label});
    // A hint carries no token, so the record's stays empty.
    EXPECT_TRUE(c->token.empty());
  }
  std::vector<row> want{{"10.1.0.2", "easytier", repeat("界", 48)},
                        {"8.8.8.8", "wireguard", ""},
                        {"10.1.0.6", "netbird", "six"}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(d.heard.membersUntil(), t + 46s);
}

TEST_F(membersTest, OnlyTheFirst128HintsCount) {
  // The loopback hint is refused but uses the first of the 128 places. The loop's hints 1 to 127
  // fill the others, which makes 127 members ending in 10.2.0.127.
  std::vector<memberHint> hints{{"127.0.0.1", "", "wireguard"}};
  for (int i = 1; i < 200; ++i) hints.push_back({"10.2.0." + std::to_string(i), "", "wireguard"});
  applyMembers(d, hints, {}, d.heard.epoch(), clock::now());
  auto got = members();
  ASSERT_EQ(got.size(), 127u);
  EXPECT_EQ(got.back()->ip, "10.2.0.127");
}

TEST_F(membersTest, RecordsStayWhileValidAndUnchanged) {
  auto t = clock::now();
  memberHint a{"10.5.0.1", "alpha", "netbird"}, b{"10.5.0.2", "beta", "easytier"};
  applyMembers(d, {a, b}, {}, d.heard.epoch(), t);
  auto first = members();
  ASSERT_EQ(first.size(), 2u);

  // At t + 10s the first answer is still valid, until t + 46s, so its records can be reused.
  applyMembers(d, {a, {"10.5.0.2", "beta2", "easytier"}, {"10.5.0.3", "", "wireguard"}}, {}, d.heard.epoch(),
               t + 10s);
  auto second = members();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[0]) << "same hint, same record";
  EXPECT_NE(second[1], first[1]) << "changed label, new record";
  EXPECT_EQ(second[1]->label, "beta2");

  applyMembers(d, {{"10.5.0.1", "alpha", "easytier"}}, {}, d.heard.epoch(), t + 20s);
  EXPECT_NE(members()[0], first[0]) << "changed provider, new record";

  // Holding the old pointers keeps the old records allocated, so a new record cannot get the same
  // address and pass for the old one.
  auto current = members();
  // The previous answer was applied at t + 20s and ends 46 s later. This is that very moment, and
  // it already counts as expired.
  applyMembers(d, {{"10.5.0.1", "alpha", "easytier"}}, {}, d.heard.epoch(), t + 20s + 46s);
  EXPECT_NE(members()[0], current[0]) << "expired records are not reused";
}

TEST_F(membersTest, AnswersAfterStopOrWhilePausedChangeNothing) {
  auto t = clock::now();
  // Taken before stop(), which moves the epoch on, so the answer below comes with an outdated one.
  int64_t before = d.heard.epoch();
  d.stop();
  applyMembers(d, {{"10.6.0.1", "", "netbird"}}, {}, before, t);
  EXPECT_TRUE(members().empty());

  // The query began before sync was paused; its answer ends it.
  ASSERT_TRUE(d.heard.beginQuery(t, membersInterval, true));
  paused = true;
  // The epoch is current here, so it is the pause alone that keeps the hint out.
  applyMembers(d, {{"10.6.0.1", "", "netbird"}}, {}, d.heard.epoch(), t);
  EXPECT_FALSE(d.heard.querying());
  EXPECT_TRUE(members().empty());
  EXPECT_EQ(d.heard.membersUntil(), clock::time_point{});
}

TEST_F(membersTest, AutomaticQueriesAreThrottled) {
  fakeClock time;
  // Atomic because the reader counts on a task of d while the test compares here.
  std::atomic<int> started{0};
  memberQuery q;
  q.now = [&] { return time.now(); };
  q.read = [&] {
    ++started;
    return std::vector<memberHint>{{"10.3.0.1", "x", "netbird"}, {"10.9.0.1", "me", "netbird"}};
  };

  refreshMembers(d, false, q);
  waitIdle();
  EXPECT_EQ(started, 1);
  auto got = members();
  ASSERT_EQ(got.size(), 1u) << "the own address is dropped";
  EXPECT_EQ(got[0]->ip, "10.3.0.1");

  time.advance(10s);
  refreshMembers(d, false, q);
  waitIdle();
  EXPECT_EQ(started, 1) << "10 s after the last one";

  // 10 s and 20 s make exactly membersInterval since the last start, which is enough for a new
  // query.
  time.advance(20s);
  refreshMembers(d, false, q);
  waitIdle();
  EXPECT_EQ(started, 2) << "30 s after the last one";

  // The clock has not moved, so only force lets this one through; below, force does not get past a
  // pause.
  refreshMembers(d, true, q);
  waitIdle();
  EXPECT_EQ(started, 3) << "forced, none running";

  paused = true;
  refreshMembers(d, true, q);
  waitIdle();
  EXPECT_EQ(started, 3) << "paused";
}

TEST_F(membersTest, OneQueryAtATime) {
  gate held;
  std::atomic<int> started{0};
  memberQuery q;
  q.read = [&] {
    ++started;
    held.wait();
    return std::vector<memberHint>{{"10.3.0.1", "x", "netbird"}};
  };
  refreshMembers(d, false, q);
  // refreshMembers() claims the query before it spawns the task, so this call is refused even if
  // the first task has not run yet.
  refreshMembers(d, true, q);
  held.open();
  waitIdle();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(members().size(), 1u);
}

TEST_F(membersTest, StopDropsTheRunningQuery) {
  gate held;
  fakeClock time;
  std::atomic<int> started{0};
  memberQuery q;
  q.now = [&] { return time.now(); };
  q.read = [&] {
    int n = ++started;
    if (n == 1) held.wait();
    return std::vector<memberHint>{{"10.3.0." + std::to_string(n), "", "netbird"}};
  };

  refreshMembers(d, false, q);
  while (started == 0) std::this_thread::sleep_for(1ms);
  // started is 1 by now, so the first query is inside read() and tied to the epoch that stop()
  // ends.
  d.stop();
  // The stopped query neither blocks nor throttles a new one.
  refreshMembers(d, false, q);
  waitIdle();
  EXPECT_EQ(started, 2);
  auto got = members();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->ip, "10.3.0.2");
  // Taken before the clock moves: if the late answer were accepted, the end would be 5 s later
  // than this.
  auto until = time.now() + 46s;

  // The first answer arrives later, stamped 5 s on, and must leave no trace.
  time.advance(5s);
  held.open();
  d.shutdown();
  EXPECT_EQ(d.heard.membersUntil(), until);
}

// A stand-in for FerrowNetwork.
std::filesystem::path standIn(const tempFolder& dir, const std::string& body) {
  auto p = dir.path() / "FerrowNetwork";
  // The temporary stream is flushed and closed at the end of the statement, so the script is
  // complete before it is run.
  std::ofstream(p, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(ReadMembers, BridgeRuns) {
  const std::string answer =
      R"([{"ip":"10.4.0.1","LABEL":"a","source":"netbird"},{"IP":"10.4.0.2","Label":"b","Source":"wireguard","Extra":1}])";
  const std::vector<memberHint> decoded{{"10.4.0.1", "a", "netbird"}, {"10.4.0.2", "b", "wireguard"}};
  // Only the exact argument gets an answer.
  const std::string answering = "[ \"$#\" = 1 ] && [ \"$1\" = --local-peers ] || exit 9\n";
  std::string padded = answer;
  // Spaces after the opening bracket keep the JSON valid and bring it to exactly membersOutputMax
  // bytes. The scripts print it with printf, as echo would add a newline and pass the limit.
  padded.insert(1, membersOutputMax - answer.size(), ' ');

  // The row beyond the limit adds a single space. In the rows with a failing exit or a timeout a
  // good answer has been printed, yet it must be dropped. One bad element, as in "not hints",
  // discards the good one before it.
  struct {
    const char* name;
    std::string body;
    std::vector<memberHint> want;
  } cases[] = {
      {"answer, keys in any case", answering + "echo '" + answer + "'", decoded},
      {"exactly the size limit", answering + "printf '%s' '" + padded + "'", decoded},
      {"beyond the size limit", answering + "printf '%s' ' " + padded + "'", {}},
      {"non-zero exit", "echo '" + answer + "'; exit 1", {}},
      {"time limit", "echo '" + answer + "'; exec sleep 30", {}},
      {"malformed", "echo '[{\"IP\": \"10.4.0.1\"'", {}},
      {"not an array", "echo '{\"IP\": \"10.4.0.1\"}'", {}},
      {"not hints", "echo '[{\"IP\": \"10.4.0.1\"}, {\"IP\": 7}]'", {}},
      {"elements not objects", "echo '[\"10.4.0.1\"]'", {}},
  };
  for (const auto& c : cases) {
    tempFolder dir;
    auto started = clock::now();
    EXPECT_EQ(readMembers(standIn(dir, c.body), 500ms), c.want) << c.name;
    // Well below the script's 30 s sleep, so the row passes only if the time limit cuts the run
    // short.
    EXPECT_LT(clock::now() - started, 10s) << c.name;
  }
  tempFolder empty;
  EXPECT_TRUE(readMembers(empty.path() / "FerrowNetwork").empty());
}

TEST(ReadMembers, BridgeEnvironmentLacksNodeSettings) {
  ::setenv("TS_AUTHKEY", "secret", 1);
  ::setenv("tsnet_dir", "/x", 1);
  ::setenv("Ts_Mixed", "1", 1);
  ::setenv("TS", "keep", 1);
  tempFolder dir;
  // Exits with 3 if a variable with either prefix is left, and with 4 if TS, which lacks the
  // underscore, was removed too. Either way the answer is empty and the comparison below fails.
  auto bridge = standIn(dir,
                        "env | grep -qiE '^(ts|tsnet)_' && exit 3\n"
                        "[ \"$TS\" = keep ] || exit 4\n"
                        "echo '[{\"IP\":\"10.4.0.9\",\"Label\":\"\",\"Source\":\"wireguard\"}]'");
  EXPECT_EQ(readMembers(bridge), (std::vector<memberHint>{{"10.4.0.9", "", "wireguard"}}));
  // The variables belong to the whole process, so they are removed before other tests run.
  for (const char* name : {"TS_AUTHKEY", "tsnet_dir", "Ts_Mixed", "TS"}) ::unsetenv(name);
}

TEST(ReadMembers, BridgeLivesBesideTheExecutable) {
  auto p = bridgePath();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "FerrowNetwork");
  // The test's own executable marks the right folder; the helper itself need not be there.
  EXPECT_TRUE(std::filesystem::exists(p->parent_path() / "direct_members_test"));
}

}  // namespace
}  // namespace ferrow
