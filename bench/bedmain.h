#pragma once
// The main of a benchmark on the system bed.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "tests/system/bed.h"

namespace ferrow::bench {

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
