#include "network/members/status.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <thread>

extern char** environ;

namespace ferrow::bridge {

namespace {
int pollMillis(clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool usable(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct fd {
  int n = -1;
  ~fd() {
    if (n >= 0) ::close(n);
  }
};

struct spawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A started tool, killed and reaped when it goes out of scope before it was seen to end.
class child {
 public:
  child(pid_t pid, int pidfd) : pid_(pid), pidfd_{pidfd} {}
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    if (!waitUntil(clock::now() + abandonDelay)) {
      // Stuck in the kernel: reap it whenever it goes, without holding up the answer.
      std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    }
  }

  // The wait status once it ended, nullopt when until passes first.
  std::optional<int> waitUntil(clock::time_point until) {
    for (;;) {
      pollfd pf{pidfd_.n, POLLIN, 0};
      int r = ::poll(&pf, 1, pollMillis(until));
      if (r > 0) break;
      if (r == 0 || errno != EINTR) return std::nullopt;
    }
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    status_ = st;
    return st;
  }

 private:
  pid_t pid_;
  fd pidfd_;
  std::optional<int> status_;
};

std::optional<std::string> run(const deadline& until, const std::string& path,
                               const std::vector<std::string>& args) {
  if (until.ended()) return std::nullopt;
  int ends[2];
  // Close-on-exec, so the tools that run side by side never hold each other's output open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  fd out{ends[0]};
  fd in{ends[1]};

  spawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, in.n, 1);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  std::string dir = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str());
  // Descriptors a library opened without close-on-exec stay out of the tool too.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // The tool starts with default signal handling, whatever this process ignores or blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ) != 0) return std::nullopt;
  ::close(in.n);
  in.n = -1;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  child tool(pid, pidfd);

  boundedBuffer output;
  char chunk[64 * 1024];
  for (;;) {
    pollfd pf{out.n, POLLIN, 0};
    int r = ::poll(&pf, 1, pollMillis(until.at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(out.n, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!output.write({chunk, static_cast<std::size_t>(n)}).empty()) return std::nullopt;
  }
  auto st = tool.waitUntil(until.at);
  if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0) return std::nullopt;
  return output.take();
}
}  // namespace

std::string_view boundedBuffer::write(std::string_view bytes) {
  if (bytes.size() > statusLimit - data_.size()) return tooLong;
  data_.append(bytes);
  return {};
}

std::string readStatus(const deadline& until, std::string_view, const std::vector<std::string>& args,
                       const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (usable(path)) return run(until, path, args).value_or(std::string());
  return {};
}

}  // namespace ferrow::bridge
