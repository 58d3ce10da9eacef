#pragma once
// The main of a benchmark on the system bed.
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"

#include "tests/system/bed.h"

namespace ferrow::bench {

// A step of a bed benchmark that failed ends the program with its cause.
[[noreturn]] inline void bedFailed(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}
template <class T>
T must(result<T> r, const char* step) {
  if (!r) bedFailed(std::string(step) + ": " + r.err().text);
  return std::move(*r);
}
inline void must(result<void> r, const char* step) {
  if (!r) bedFailed(std::string(step) + ": " + r.err().text);
}

// Runs measure with Qt's event machinery in place. Where the bed cannot run, it says so and
// succeeds: that is no failure of the code measured, and the other benchmarks still run.
inline int bedMain(int argc, char** argv, const char* name, int (*measure)()) {
  QCoreApplication app(argc, argv);
  if (std::string why = bed::unavailable(FERROW_APP); !why.empty()) {
    std::printf("%s: skipped, the system bed is unavailable: %s\n", name, why.c_str());
    return 0;
  }
  return measure();
}

}  // namespace ferrow::bench
