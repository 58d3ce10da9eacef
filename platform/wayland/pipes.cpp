/*
 * Moves clipboard bytes through pipes under a deadline that progress renews. readPipe blocks its
 * caller in poll, whereas pipeWriter is driven by an event loop that polls the entries from want,
 * for at most nextTimeoutMs, and then calls service. SIGPIPE must be blocked on that thread first,
 * since service takes the pending signal itself after a failed write.
 */
#include "platform/wayland/pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace ferrow {
namespace {

using clock = std::chrono::steady_clock;

// Never negative, which poll would take as waiting forever.
int msUntil(clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// The signal a failed write left pending on this thread, taken so it never reaches anyone.
void dropBrokenPipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  timespec none{0, 0};
  while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
  }
}

}  // namespace

readResult readPipe(int fd, std::size_t limit, int wake) {
  std::string bytes;
  std::array<char, 65536> buf;
  auto deadline = clock::now() + transferTimeout;
  readResult result{readResult::timedOut, {}};
  for (;;) {
    std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    int n = poll(p.data(), wake >= 0 ? 2 : 1, msUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    // Checked before the data, so a wake wins even when bytes are ready, and what was read so far
    // is dropped.
    if (n < 0 || (wake >= 0 && (p[1].revents & POLLIN))) {
      result = {readResult::refused, {}};
      break;
    }
    if (n == 0) break;  // silent for the whole timeout
    ssize_t got = read(fd, buf.data(), buf.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      result = {readResult::refused, {}};
      break;
    }
    if (got == 0) {
      result = bytes.empty() ? readResult{} : readResult{readResult::ok, std::move(bytes)};
      break;
    }
    // Tested before appending, so bytes never grows past limit: with a limit of 100000, chunks of
    // 65536 and 34464 still fit and one more byte is tooLarge.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      result = {readResult::tooLarge, {}};
      break;
    }
    bytes.append(buf.data(), static_cast<std::size_t>(got));
    // Counts silence, not total time: a writer that sends one byte every 4 seconds does not time
    // out.
    deadline = clock::now() + transferTimeout;
  }
  close(fd);
  return result;
}

void blockBrokenPipes() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

pipeWriter::~pipeWriter() {
  for (auto& t : transfers_) close(t.fd);
}

void pipeWriter::add(int fd, std::shared_ptr<const std::string> bytes) {
  // A blocking write to a full pipe would stall the event loop and the other transfers.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  transfers_.push_back({fd, std::move(bytes), 0, clock::now() + transferTimeout});
}

void pipeWriter::want(std::vector<pollfd>& fds) const {
  for (const auto& t : transfers_) fds.push_back({t.fd, POLLOUT, 0});
}

void pipeWriter::service() {
  auto now = clock::now();
  std::erase_if(transfers_, [&](transfer& t) {
    bool over = false;
    while (t.done < t.bytes->size()) {
      ssize_t n = write(t.fd, t.bytes->data() + t.done, t.bytes->size() - t.done);
      if (n > 0) {
        t.done += static_cast<std::size_t>(n);
        t.deadline = now + transferTimeout;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        over = now >= t.deadline;  // a reader that stopped reading
        break;
      }
      if (n < 0 && errno == EPIPE) dropBrokenPipe();
      over = true;  // the reader left
      break;
    }
    // Empty content arrives here without a write; closing the pipe tells the reader it has
    // everything.
    if (t.done >= t.bytes->size()) over = true;
    if (over) close(t.fd);
    return over;
  });
}

int pipeWriter::nextTimeoutMs() const {
  if (transfers_.empty()) return -1;
  auto first = std::min_element(transfers_.begin(), transfers_.end(),
                                [](const transfer& a, const transfer& b) { return a.deadline < b.deadline; });
  return msUntil(first->deadline);
}

}  // namespace ferrow
