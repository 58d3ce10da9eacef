/*
 * Starts a program with its input staged in a temporary file and its output on a pipe, and
 * collects that output while waiting. Both readLine and wait draw on fill, which appends each
 * chunk to buffer_, from which lines are cut, and to output_, which keeps everything. Once the
 * process is reaped, exited_ stops the destructor from signalling a pid the system may have
 * reused.
 */
#include "platform/qt/testing/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace ferrow {

using clock = std::chrono::steady_clock;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(start, colon - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  // execvp takes a name with a slash as a path and doesn't search PATH for it.
  return program.find('/') != std::string::npos && access(program.c_str(), X_OK) == 0;
}

child::child(const std::vector<std::string>& argv, const std::string& input, bool captureOutput) {
  // The input goes through a file: a large input in a pipe would block us until the child reads.
  FILE* in = std::tmpfile();
  if (!in || std::fwrite(input.data(), 1, input.size(), in) != input.size() || std::fflush(in) != 0 ||
      lseek(fileno(in), 0, SEEK_SET) != 0) {
    if (in) std::fclose(in);
    throw std::runtime_error("cannot stage the input of " + argv.at(0));
  }
  int pipeFds[2] = {-1, -1};
  if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::fclose(in);
    throw std::runtime_error("cannot make a pipe for " + argv.at(0));
  }
  // Built before the fork: in a process with several threads the child may not safely allocate
  // memory.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);

  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test takes its helpers along
    // The copies made by dup2 don't inherit close-on-exec, so 0 and 1 survive execvp while the
    // pipe's own descriptors close.
    dup2(fileno(in), 0);
    dup2(captureOutput ? pipeFds[1] : devNull, 1);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test. A program that
    // can't be executed thus shows up as status 127 in wait.
    _exit(127);
  }
  std::fclose(in);
  if (devNull >= 0) close(devNull);
  if (captureOutput) {
    // While the parent held a write end, reading would never come to the end of the output.
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  if (pid_ < 0) {
    if (out_ >= 0) close(out_);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
}

child::~child() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = clock::now() + std::chrono::seconds(2);
    // 0 means still running; any other result ends the loop, with the child reaped if it had
    // exited.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (out_ >= 0) close(out_);
}

// False means either nothing within the timeout or the end of the output; only the latter sets
// out_ to -1, which readLine checks to stop early.
bool child::fill(int timeoutMs) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[65536];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> child::readLine(std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  for (;;) {
    // Looked for before the deadline is checked, so a line already buffered is returned even with
    // a zero timeout.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0 || out_ < 0) return std::nullopt;
    fill(static_cast<int>(left));
  }
}

std::optional<int> child::wait(std::chrono::milliseconds timeout, const std::function<void()>& idle) {
  auto deadline = clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Emptied on every round without blocking, or a child with much output would stall on a full
    // pipe and never exit.
    while (fill(0)) {
    }
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // Output may still sit in the pipe after the exit. The 100 ms limit ends this when a
      // descendant holds the pipe open but stays silent.
      while (fill(100)) {
      }
      // Death by a signal is reported as the shell does: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (clock::now() > deadline) return std::nullopt;
    if (idle) idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace ferrow
