#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace ferrow {

namespace {
error sysError(const std::string& what, int errnum) {
  return error::sys(what + ": " + std::strerror(errnum), errnum);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void closeFd(std::atomic<int>& fd) {
  int was = fd.exchange(-1);
  if (was >= 0) ::close(was);
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole app: block it
// in this thread for the call and swallow the one the call raised.
ssize_t writeNoSigpipe(int fd, const void* buf, std::size_t n) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  ssize_t r = ::write(fd, buf, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !wasPending) {
    timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return r;
}

// Milliseconds for poll() until t: -1 for no limit, never negative.
int pollTimeout(clock::time_point t) {
  if (t == clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

clock::time_point after(std::chrono::milliseconds d) {
  // Anything beyond a year is "no limit" (and keeps the addition from overflowing).
  if (d >= std::chrono::hours(24 * 366)) return clock::time_point::max();
  return clock::now() + d;
}

exitStatus decode(int st) {
  exitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

// posix_spawn's C structures, released on every way out.
struct spawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// The part both starts share: the program sees only 0, 1 and 2, with default signal handling
// and nothing blocked, whatever this thread has.
void commonSetup(spawnSetup& s, const invocation& call) {
  if (!call.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.fa, call.dir.c_str());
  // Descriptors some library opened without close-on-exec stay out of the program too.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
}

// posix_spawn over the call's argv and environment; the spawn's error number, 0 when it runs.
int spawnProgram(pid_t& pid, const invocation& call, spawnSetup& s) {
  std::vector<char*> argv, envp;
  for (const auto& a : call.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (call.env) {
    for (const auto& e : *call.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  return ::posix_spawn(&pid, call.argv[0].c_str(), &s.fa, &s.attr, argv.data(),
                       call.env ? envp.data() : environ);
}
}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

result<pid_t> startDetached(const invocation& call) {
  if (call.argv.empty()) return sysError("start", EINVAL);
  spawnSetup s;
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
  commonSetup(s, call);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc's posix_spawn waits until the exec happened and reports its failure.
  if (int rc = spawnProgram(pid, call, s); rc != 0) return sysError("start " + call.argv[0], rc);
  return pid;
}

result<std::unique_ptr<childProcess>> childProcess::start(const invocation& call, pipes p) {
  if (call.argv.empty()) return sysError("start", EINVAL);
  const std::string& path = call.argv[0];
  std::unique_ptr<childProcess> c(new childProcess());
  // The child's ends; all descriptors are close-on-exec, so only 0, 1 and 2 reach the program.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  auto closeChildEnds = [&] {
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
  };
  if ((p.in && ::pipe2(inPipe, O_CLOEXEC) != 0) || (p.out && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
    int e = errno;
    closeFd(inPipe[0]), closeFd(inPipe[1]), closeFd(outPipe[0]), closeFd(outPipe[1]);
    return sysError("start " + path, e);
  }
  c->in_ = inPipe[1];
  c->out_ = outPipe[0];

  spawnSetup s;
  if (p.in)
    posix_spawn_file_actions_adddup2(&s.fa, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  if (p.out)
    posix_spawn_file_actions_adddup2(&s.fa, outPipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
  commonSetup(s, call);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = spawnProgram(c->pid_, call, s);
  closeChildEnds();
  if (rc != 0) {
    c->pid_ = -1;
    return sysError("start " + path, rc);
  }
  c->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, c->pid_, 0));
  if (c->pidfd_ < 0) {
    int e = errno;
    // Still our unreaped child, so the id cannot have been reused yet.
    ::kill(c->pid_, SIGKILL);
    int st;
    ::waitpid(c->pid_, &st, 0);
    c->pid_ = -1;
    return sysError("start " + path, e);
  }
  return c;
}

childProcess::~childProcess() {
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(pidfd_);
}

result<std::size_t> childProcess::readOut(void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(out_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd pf{out_, POLLIN, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    return sysError("read output", errno);
  }
}

result<void> childProcess::writeIn(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = writeNoSigpipe(in_, bytes.data(), bytes.size());
    if (r >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd pf{in_, POLLOUT, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    return sysError("write input", errno);
  }
  return {};
}

void childProcess::closeIn() {
  closeFd(in_);
}
void childProcess::closeOut() {
  closeFd(out_);
}

void childProcess::kill() {
  if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

std::optional<exitStatus> childProcess::waitUntil(clock::time_point deadline) {
  {
    std::lock_guard lock(waitMu_);
    if (status_) return status_;
  }
  // The pidfd becomes readable when the program has ended; polling needs no lock.
  for (;;) {
    pollfd pf{pidfd_, POLLIN, 0};
    int r = ::poll(&pf, 1, pollTimeout(deadline));
    if (r > 0) break;
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return std::nullopt;
  }
  std::lock_guard lock(waitMu_);
  if (!status_) {
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    // Fails only when someone else reaped it (SIGCHLD ignored): the status is unknown, never success.
    status_ = r == pid_ ? decode(st) : exitStatus{};
  }
  return status_;
}

exitStatus childProcess::wait() {
  std::optional<exitStatus> s = waitUntil(clock::time_point::max());
  return s ? *s : exitStatus{};
}

result<captured> runCaptured(const captureRequest& request) {
  auto started = childProcess::start(request.program, {request.input.has_value(), true});
  if (!started) return started.err();
  childProcess& c = **started;
  int inFd = c.inFd(), outFd = c.outFd();
  for (int fd : {inFd, outFd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  captured r;
  std::string_view pending = request.input ? std::string_view(*request.input) : std::string_view();
  if (inFd >= 0 && pending.empty()) c.closeIn();
  clock::time_point deadline = after(request.timeLimit);
  clock::time_point abandonAt = clock::time_point::max();
  bool killed = false;
  char buf[64 * 1024];

  while (c.inFd() >= 0 || c.outFd() >= 0) {
    clock::time_point now = clock::now();
    if (!killed && now >= deadline) {
      c.kill();
      killed = r.timedOut = true;
      abandonAt = now + processPipeGrace;
    }
    if (killed && now >= abandonAt) break;
    // After the kill only the output still matters.
    if (killed) c.closeIn();

    pollfd pf[2] = {{c.outFd(), POLLIN, 0}, {c.inFd(), POLLOUT, 0}};
    int pr = ::poll(pf, 2, pollTimeout(killed ? abandonAt : deadline));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;

    if (pf[0].revents) {
      ssize_t n = ::read(c.outFd(), buf, sizeof buf);
      if (n == 0) {
        c.closeOut();
      } else if (n > 0) {
        auto got = static_cast<std::size_t>(n);
        std::size_t room = request.outputLimit - r.out.size();
        r.out.append(buf, std::min(got, room));
        // Closing the pipe makes the program's next write fail, which usually ends it.
        if (got > room) r.truncated = true, c.closeOut();
      } else if (errno != EAGAIN && errno != EINTR) {
        c.closeOut();
      }
    }
    if (pf[1].revents) {
      ssize_t n = writeNoSigpipe(c.inFd(), pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      // The program stopped reading its input (EPIPE) or all is written: either way input is done.
      if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) c.closeIn();
    }
  }
  c.closeIn();
  c.closeOut();

  std::optional<exitStatus> st = c.waitUntil(killed ? clock::time_point::max() : deadline);
  if (!st) {
    // Ended its output but kept running past the limit.
    c.kill();
    r.timedOut = true;
    st = c.wait();
  }
  r.status = *st;
  return r;
}

}  // namespace ferrow
