#pragma once
// A program started by a test: standard input from a given text, standard output readable by
// line. Killed and reaped when the object goes, so a failing test leaves nothing running.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

class child {
 public:
  // argv[0] is looked up on PATH. Without captureOutput the standard output goes to /dev/null
  // (for programs that fork into the background and would hold the pipe open). Throws
  // std::runtime_error when it cannot start.
  explicit child(const std::vector<std::string>& argv, const std::string& input = {},
                 bool captureOutput = true);
  ~child();
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard output without the line end; none at its end or on the timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits for it to exit, calling idle in between (to keep an event loop going); its exit status
  // and everything it wrote, or none on the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout, const std::function<void()>& idle = {});
  const std::string& output() const { return output_; }

 private:
  bool fill(int timeoutMs);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string output_;
  bool exited_ = false;
};

// True when the program is on PATH.
bool onPath(const std::string& program);

}  // namespace ferrow
