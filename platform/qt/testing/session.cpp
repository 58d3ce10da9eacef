#include "platform/qt/testing/session.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>

#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/qt/testing/xvfb.h"

namespace ferrow {
namespace {

class desktopSession final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!xvfb::installed()) return;
    server = std::make_unique<xvfb>();
    setenv("DISPLAY", server->display().c_str(), 1);
    // The test command runs Qt offscreen; these tests need the real X11 platform.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (sessionBus::installed()) {
      bus = std::make_unique<sessionBus>();
      setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app.reset();
    bus.reset();
    server.reset();
  }

  std::unique_ptr<xvfb> server;
  std::unique_ptr<sessionBus> bus;
  std::unique_ptr<QApplication> app;

 private:
  int argc = 1;
  char name[16] = "desktop-test";
  char* argv[2] = {name, nullptr};
};

desktopSession* session = nullptr;

}  // namespace

bool desktopRunning() {
  return session && session->app;
}

std::string busAddress() {
  return session && session->bus ? session->bus->address() : std::string();
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pumpFor(std::chrono::milliseconds time) {
  pumpUntil([] { return false; }, time);
}

}  // namespace ferrow

int main(int argc, char** argv) {
  // WORKAROUND: libxkbcommon-x11 (1.5), which Qt's xcb platform uses, calls strndup with a length
  // past the end of an unterminated atom name; AddressSanitizer's strict_string_checks reports that
  // as an overflow before any test runs. Run again with the check off for this program only.
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan && std::string(asan).find("strict_string_checks=1") != std::string::npos &&
      !std::getenv("FERROW_DESKTOP_TEST_REEXEC")) {
    setenv("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str(), 1);
    setenv("FERROW_DESKTOP_TEST_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ferrow::session = new ferrow::desktopSession;
  ::testing::AddGlobalTestEnvironment(ferrow::session);  // owned by GoogleTest from here
  return RUN_ALL_TESTS();
}
