#pragma once
// Test helper: the error code a call aborted with.
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "base/error.h"

namespace ferrow {

inline std::errc codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const abortError& e) {
    return static_cast<std::errc>(e.code().value());
  }
  ADD_FAILURE() << "no abort";
  return std::errc{};
}

}  // namespace ferrow
