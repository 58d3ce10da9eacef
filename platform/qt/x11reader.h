#pragma once
// Reads other X11 clients' clipboard content on a thread and a connection of its own, so that the
// main thread never waits for an owner.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/board.h"
#include "platform/desktop.h"
#include "platform/qt/x11link.h"
#include "platform/qt/x11selection.h"

namespace ferrow {

// Makes the text of a read valid UTF-8 (invalid sequences replaced), as the desktop promises.
void repairText(clipboardContent& content);
// Reads one change by plan, its text repaired.
clipboardContent readBoard(board& b, std::int64_t change, const readPlan& plan);

// A read the owner let time out is tried again, this often in all and this far apart, while the
// owner and the change stay the same.
inline constexpr int readTries = 3;
inline constexpr std::chrono::milliseconds readRetryGap{2000};

class x11Reader {
 public:
  // Called on the reader thread with every read that was not replaced while it ran.
  using finished = std::function<void(std::uint64_t serial, clipboardContent content)>;

  x11Reader(const char* display, imageCodec codec, finished done);
  ~x11Reader();
  x11Reader(const x11Reader&) = delete;
  x11Reader& operator=(const x11Reader&) = delete;

  bool ok() const { return thread_.joinable(); }
  // Reads the current selection for the change the caller counts; a read under way is cancelled.
  void start(std::uint64_t serial, std::int64_t change, readPlan plan);
  // Cancels the read under way and the one waiting, if any.
  void cancel();

 private:
  struct job {
    std::uint64_t serial = 0;
    std::int64_t change = 0;
    readPlan plan;
  };
  void run();
  clipboardContent readRetrying(const job& j);
  void interrupt();

  std::unique_ptr<x11Link> link_;  // the reader thread's alone once it runs, like source_
  std::unique_ptr<x11Selection> source_;
  imageCodec codec_;
  finished done_;
  int wake_ = -1;  // eventfd, readable while a newer job, a cancel or the stop waits
  std::mutex mu_;  // guards next_ and stopping_; never held while reading
  std::condition_variable cv_;
  std::optional<job> next_;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace ferrow
