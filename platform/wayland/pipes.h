#pragma once
// Clipboard data through pipes, never waiting past a deadline: the read end of a transfer from
// another client, and the write ends of transfers this app serves.
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/board.h"

namespace ferrow {

// How long a transfer may go without progress. Healthy owners answer in milliseconds; slow ones
// render large images on request, so not much shorter.
inline constexpr std::chrono::milliseconds transferTimeout{5000};

// Reads fd to its end and closes it. At most limit bytes (more is tooLarge), timedOut when the
// writer is silent for transferTimeout, refused as soon as wake becomes readable.
readResult readPipe(int fd, std::size_t limit, int wake);

// Makes writes to a pipe whose reader left fail with EPIPE on the calling thread instead of
// ending the process.
void blockBrokenPipes();

// Transfers this app serves, written as far as each reader takes them. Not thread-safe: one
// event loop owns it.
class pipeWriter {
 public:
  pipeWriter() = default;
  ~pipeWriter();
  pipeWriter(const pipeWriter&) = delete;
  pipeWriter& operator=(const pipeWriter&) = delete;

  // Takes fd; writes bytes to it and closes it.
  void add(int fd, std::shared_ptr<const std::string> bytes);
  // Poll entries for the pending transfers (POLLOUT), appended to fds.
  void want(std::vector<pollfd>& fds) const;
  // Writes what the readers take now; ends finished, broken and stalled transfers. The calling
  // thread must block SIGPIPE (see blockBrokenPipes).
  void service();
  // Milliseconds until the next stalled transfer is given up; -1 without transfers.
  int nextTimeoutMs() const;
  std::size_t pending() const { return transfers_.size(); }

 private:
  struct transfer {
    int fd;
    std::shared_ptr<const std::string> bytes;
    std::size_t done = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<transfer> transfers_;
};

}  // namespace ferrow
