/*
 * Launches Xvfb and dbus-daemon as child processes and learns the address each one picked through
 * a pipe. Both constructors go through startServer, which blocks until the server has written a
 * full line, so a constructed object holds an address its server has already reported. Both
 * destructors go through stopServer, which sends SIGTERM and turns to SIGKILL after about five
 * seconds.
 */
#include "platform/qt/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/qt/testing/child.h"

namespace ferrow {
namespace {

constexpr int startTimeoutMs = 15000;

// Starts a server that writes its address as one line to the file descriptor named in its
// arguments ("{fd}" is replaced); returns its pid and that line.
pid_t startServer(std::vector<std::string> argv, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe for " + argv[0]);
  // Only the read end closes on exec; the server has to inherit the write end, whose number goes
  // into its arguments.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  for (auto& a : argv)
    if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);  // both are chatty about harmless things
    execvp(args[0], args.data());
    _exit(127);
  }
  // While our copy of the write end is open, read cannot report end of file, and a server that
  // exits early would be noticed only at the deadline.
  close(fds[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
  line.clear();
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd p{fds[0], POLLIN, 0};
    char buf[256];
    ssize_t n = 0;
    // Timeout, poll error, read error and end of file all count as a failed start; the child is
    // killed and reaped before the throw.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || (n = read(fds[0], buf, sizeof buf)) <= 0) {
      close(fds[0]);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(argv[0] + " did not start");
    }
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Drops the newline and anything after it: "99\n" becomes "99", and the display ":99".
  line.resize(line.find('\n'));
  return pid;
}

void stopServer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    // 0 means still running; the pid (now reaped) or -1 both end the wait.
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

bool xvfb::installed() {
  return onPath("Xvfb");
}

xvfb::xvfb() {
  std::string number;
  pid_ = startServer(
      {"Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, number);
  display_ = ":" + number;
}

xvfb::~xvfb() {
  stopServer(pid_);
}

std::string xvfb::socket() const {
  return "/tmp/.X11-unix/X" + display_.substr(1);
}

bool sessionBus::installed() {
  return onPath("dbus-daemon");
}

sessionBus::sessionBus() {
  pid_ = startServer({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, address_);
}

sessionBus::~sessionBus() {
  stopServer(pid_);
}

}  // namespace ferrow
