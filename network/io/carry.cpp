#include "network/io/carry.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ferrow::embedded {

namespace {

// As much as a pipe may hold without privileges by default; the kernel keeps its own size when
// it refuses.
constexpr int pipeBytes = 1 << 20;
constexpr std::size_t copyBytes = 256 * 1024;
constexpr unsigned spliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// splice(2) to a socket whose peer has gone raises SIGPIPE (it has no MSG_NOSIGNAL): blocked on
// this thread while carrying, and one that was raised meanwhile is taken before it is unblocked.
class brokenPipeGuard {
 public:
  brokenPipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~brokenPipeGuard() {
    timespec none{};
    if (!wasPending_)
      while (sigtimedwait(&set_, nullptr, &none) == SIGPIPE) {
      }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  brokenPipeGuard(const brokenPipeGuard&) = delete;
  brokenPipeGuard& operator=(const brokenPipeGuard&) = delete;

 private:
  sigset_t set_, old_;
  bool wasPending_ = false;
};

bool retry(ssize_t r) {
  return r < 0 && (errno == EAGAIN || errno == EINTR);
}

carried endOfInput(int to) {
  ::shutdown(to, SHUT_WR);
  return carried::eof;
}

enum class spliced { eof, failed, refused };

// The pipe is filled only when empty: a unix socket fails a splice into a full pipe (EFAULT), and
// an empty pipe makes EAGAIN mean no input. refused: the kernel will not splice from this source
// (or stopped while it still holds bytes); nothing is held, so copying goes on from there.
spliced spliceAcross(int from, int to, const context& stop) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return spliced::refused;
  fileDesc out(p[0]), in(p[1]);
  ::fcntl(in.get(), F_SETPIPE_SZ, pipeBytes);
  std::size_t held = 0;
  for (;;) {
    if (stop.cancelled()) return spliced::failed;
    if (held == 0) {
      ssize_t n = ::splice(from, nullptr, in.get(), nullptr, pipeBytes, spliceFlags);
      if (n > 0) {
        held = static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        // Nothing spliced is not always the end (urgent data stops it too): the source says.
        char probe;
        ssize_t k = ::recv(from, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno == ENOTSOCK)) return spliced::eof;
        if (k > 0) return spliced::refused;
        if (!retry(k)) return spliced::failed;
      } else if (errno == EINVAL || errno == ENOSYS) {
        return spliced::refused;
      } else if (!retry(n)) {
        return spliced::failed;
      }
      if (errno == EAGAIN && waitFor(from, POLLIN, stop) != waited::ready) return spliced::failed;
      continue;
    }
    ssize_t n = ::splice(out.get(), nullptr, to, nullptr, held, spliceFlags);
    if (n > 0) {
      held -= static_cast<std::size_t>(n);
      continue;
    }
    if (!retry(n)) return spliced::failed;
    if (errno == EAGAIN && waitFor(to, POLLOUT, stop) != waited::ready) return spliced::failed;
  }
}

carried copyAcross(int from, int to, const context& stop) {
  std::vector<char> buf(copyBytes);
  for (;;) {
    if (stop.cancelled()) return carried::failed;
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n > 0) {
      if (!writeAll(to, {buf.data(), static_cast<std::size_t>(n)}, stop)) return carried::failed;
      continue;
    }
    if (n == 0) return endOfInput(to);
    if (!retry(n)) return carried::failed;
    if (errno == EAGAIN && waitFor(from, POLLIN, stop) != waited::ready) return carried::failed;
  }
}

}  // namespace

carried carryOneWay(connection& from, connection& to, const context& stop, carryMode mode) {
  brokenPipeGuard guard;
  if (!from.pending.empty()) {
    if (!writeAll(to.fd.get(), from.pending, stop)) return carried::failed;
    from.pending.clear();
  }
  if (mode == carryMode::splice) {
    spliced s = spliceAcross(from.fd.get(), to.fd.get(), stop);
    if (s == spliced::eof) return endOfInput(to.fd.get());
    if (s == spliced::failed) return carried::failed;
  }
  return copyAcross(from.fd.get(), to.fd.get(), stop);
}

}  // namespace ferrow::embedded
