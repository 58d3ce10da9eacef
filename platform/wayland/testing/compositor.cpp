/*
 * Runs one headless sway for the whole test program and drives wl-clipboard's tools against it.
 * The environment is registered with GoogleTest during static initialization, so its SetUp runs
 * before the first test and puts the socket in WAYLAND_DISPLAY, where Wayland clients look. A sway
 * that is absent or fails to start leaves a reason for compositorMissing and an empty
 * compositorSocket.
 */
#include "platform/wayland/testing/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/qt/testing/child.h"
#include "platform/wayland/testing/sway.h"

namespace ferrow {
namespace {

class compositorRun final : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("DISPLAY");
    if (!headlessSway::installed()) {
      missing = "sway is not installed";
      return;
    }
    try {
      sway = std::make_unique<headlessSway>();
      setenv("WAYLAND_DISPLAY", sway->socket().c_str(), 1);
    } catch (const std::exception& e) {
      missing = e.what();
    }
  }
  void TearDown() override { sway.reset(); }

  std::unique_ptr<headlessSway> sway;
  std::string missing;
};

// Owned by GoogleTest.
compositorRun* const run =
    static_cast<compositorRun*>(::testing::AddGlobalTestEnvironment(new compositorRun));

}  // namespace

std::string compositorSocket() {
  return run->sway ? run->sway->socket() : std::string();
}

const std::string& compositorMissing() {
  return run->missing;
}

bool wlCopy(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"wl-copy"};
  argv.insert(argv.end(), args.begin(), args.end());
  // It forks a server of the copy and exits; the server holds standard output.
  child c(argv, input, false);
  auto rc = c.wait(std::chrono::seconds(10));
  return rc && *rc == 0;
}

std::string wlPaste(const std::string& type) {
  child c({"wl-paste", "--no-newline", "--type", type});
  auto rc = c.wait(std::chrono::seconds(10));
  return rc && *rc == 0 ? c.output() : "(failed)";
}

const std::string& samplePNG() {
  // The length is explicit because the bytes contain zeros, at the first of which a plain literal
  // would end. The literal breaks before c and B since a hex escape takes in each hex digit that
  // follows.
  static const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
      "B`\x82",
      67);
  return png;
}

}  // namespace ferrow
