#pragma once
// Starting external programs: a long-running child with pipes (the bridge), and a run that
// captures standard output under a time limit and an output cap (VPN tools, status queries).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"

namespace ferrow {

// After the time limit kills a program, its output pipes get this long to close (a grandchild
// may still hold them) before they are abandoned.
inline constexpr std::chrono::milliseconds processPipeGrace{300};

// A program to start: its arguments, environment and working directory.
struct invocation {
  // argv[0] is the program's path, used as given (no search of PATH).
  std::vector<std::string> argv;
  // The child's whole environment as "NAME=value" entries; nullopt inherits the caller's.
  std::optional<std::vector<std::string>> env;
  // Working directory; empty keeps the caller's.
  std::filesystem::path dir;
};

// The caller's environment as "NAME=value" entries, to filter or extend for env.
std::vector<std::string> currentEnvironment();

// How a program ended.
struct exitStatus {
  int code = -1;   // exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool exited() const { return signal == 0 && code >= 0; }
  bool success() const { return code == 0 && signal == 0; }
};

// A started program. Standard error goes to /dev/null; standard input and output are pipes
// when asked for, otherwise /dev/null. The destructor kills and reaps a program still running.
class childProcess {
 public:
  struct pipes {
    bool in = false;
    bool out = false;
  };
  static result<std::unique_ptr<childProcess>> start(const invocation& call, pipes p);
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Blocking pipe I/O from one thread each. readOut returns 0 at end of output.
  result<std::size_t> readOut(void* buf, std::size_t n);
  // All bytes, or the error (EPIPE when the program closed its input; never a SIGPIPE).
  result<void> writeIn(std::string_view bytes);
  // Safe from any thread and more than once: the descriptor is closed exactly once.
  void closeIn();
  void closeOut();
  int inFd() const { return in_.load(); }
  int outFd() const { return out_.load(); }

  // SIGKILL; safe from any thread and after the program ended (the process id is never reused
  // while this object lives).
  void kill();
  // Waits for the end; nullopt when deadline passes first. Reaps once; later calls repeat it.
  std::optional<exitStatus> waitUntil(clock::time_point deadline);
  exitStatus wait();

 private:
  childProcess() = default;

  pid_t pid_ = -1;
  int pidfd_ = -1;  // pollable for the end, and safe to signal after it
  std::atomic<int> in_{-1}, out_{-1};
  std::mutex waitMu_;
  std::optional<exitStatus> status_;
};

// A run whose standard output is captured, with its limits.
struct captureRequest {
  invocation program;
  // Written to standard input, which is then closed; nullopt gives /dev/null.
  std::optional<std::string> input;
  // Total time for the run; the program is killed when it runs longer.
  std::chrono::milliseconds timeLimit = std::chrono::milliseconds::max();
  // At most this many bytes of output are kept; more ends the capture.
  std::size_t outputLimit = SIZE_MAX;
};

struct captured {
  exitStatus status;
  std::string out;         // at most outputLimit bytes
  bool timedOut = false;   // the limit passed before the program ended and closed its output
  bool truncated = false;  // it wrote more than outputLimit
  // Ran to the end within the limits and exited with 0.
  bool ok() const { return status.success() && !timedOut && !truncated; }
};

// Starts a program that is to outlive this process (a new copy of the app taking over): in a new
// session, standard input, output and error on /dev/null, none of this process's descriptors.
// Returns its process id once it runs (a program that cannot be executed is an error); the caller
// reaps it if it still lives when the caller ends it, else the system does after this process exits.
result<pid_t> startDetached(const invocation& call);

// Runs a program to its end under the limits. An error only when it could not be started.
result<captured> runCaptured(const captureRequest& request);

}  // namespace ferrow
