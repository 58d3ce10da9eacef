#pragma once
// Running the tools the bed drives (ip, Xvfb, xclip, xdotool, ImageMagick), with their error
// output folded into what the bed reports.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrow::bed {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

struct ran {
  int code = -1;    // exit code; -1 when the tool could not start, was killed or ran too long
  std::string out;  // standard output followed by standard error
  bool ok() const { return code == 0; }
};

struct runOptions {
  std::optional<std::string> input;  // written to standard input, which is then closed
  std::chrono::milliseconds limit = 10s;
  // "NAME=value" entries that replace or extend the bed's own environment.
  std::vector<std::string> env;
};

// Runs argv; argv[0] without a slash is looked up in the usual system folders.
ran run(const std::vector<std::string>& argv, const runOptions& o = {});

// The tool's path in the system folders or PATH; empty when it is missing.
std::filesystem::path program(const std::string& name);

// The environment with the given entries replacing or extending it.
std::vector<std::string> withEnv(std::vector<std::string> base, const std::vector<std::string>& extra);

// Waits until ready() is true or the deadline passes, looking every step; the last answer.
template <class F>
bool waitFor(F ready, steady::duration within, steady::duration step = 100ms) {
  auto deadline = steady::now() + within;
  for (;;) {
    if (ready()) return true;
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace ferrow::bed
