#pragma once
// A deadline for a whole query: work started under it stops when it passes.
#include <chrono>

namespace ferrow::bridge {

using clock = std::chrono::steady_clock;

struct deadline {
  clock::time_point at;

  static deadline within(clock::duration limit) { return {clock::now() + limit}; }
  bool ended() const { return clock::now() >= at; }
};

}  // namespace ferrow::bridge
