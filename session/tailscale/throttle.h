#pragma once
// Failed hellos of tailnet computers. The sync code has only 10,000 values and every connection is
// one guess, so a computer whose proofs keep failing must wait longer and longer before the next
// hello: after three failures in a row, 30 seconds, doubling up to 15 minutes, which stretches a
// search of all codes over months. Kept per overlay ID and per address, either of which refuses.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/conn.h"

namespace ferrow {

class helloThrottle {
 public:
  static constexpr int freeFailures = 3;
  static constexpr clock::duration firstWait = std::chrono::seconds(30);
  static constexpr clock::duration longestWait = std::chrono::minutes(15);

  // Empty: the steady clock.
  explicit helloThrottle(std::function<clock::time_point()> now = {});

  // Whether a hello with this computer may start now.
  bool allowed(const std::string& id, const std::string& address);
  // A proof from this computer was wrong. True once per computer: the first time it has to wait,
  // which is when the user is told.
  bool failed(const std::string& id, const std::string& address);
  // Its proof verified: it starts afresh.
  void verified(const std::string& id, const std::string& address);

 private:
  struct record {
    int failures = 0;
    clock::time_point until{};
  };
  void fail(record& r, clock::time_point now);

  std::function<clock::time_point()> now_;
  std::mutex mu_;  // guards the fields below
  std::map<std::string, record> byID_;
  std::map<std::string, record> byAddress_;
  std::set<std::string> told_;
};

}  // namespace ferrow
