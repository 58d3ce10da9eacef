#pragma once
// A time-limited scope: work started inside it stops when its deadline passes.
#include <chrono>

namespace ferrow::bridge {

using clock = std::chrono::steady_clock;

struct scope {
  clock::time_point deadline;

  static scope within(clock::duration limit) { return {clock::now() + limit}; }
  bool ended() const { return clock::now() >= deadline; }
};

}  // namespace ferrow::bridge
