#pragma once
// Writes and hashes one received file at a time on two threads of its own, beside the connection
// reader that hands it the chunks: the link, not one core, sets the speed. At most a few chunks
// wait in each queue, so memory stays flat whatever the file size.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/error.h"
#include "base/queue.h"

namespace ferrow {

class fileFeed {
 public:
  fileFeed();
  ~fileFeed();  // closes an open file and joins both threads
  fileFeed(const fileFeed&) = delete;
  fileFeed& operator=(const fileFeed&) = delete;

  // Starts a file on fd, which the feed then owns.
  void open(int fd);
  bool isOpen() const { return fd_ >= 0; }
  // Queues a chunk; waits while the queues are full. Throws abortError with the write's error as
  // soon as an earlier write of this file failed.
  void add(std::string chunk);
  // Waits until everything is written and the file closed; the SHA-256 of all chunks. Throws
  // abortError with the first write or close error.
  sha256Digest finish();

 private:
  struct item {
    std::shared_ptr<const std::string> data;  // null: the file ends here
  };
  void writeLoop();
  void hashLoop();
  [[noreturn]] void writeFailed();

  static constexpr std::size_t depth = 4;
  boundedQueue<item> toWrite_{depth};
  boundedQueue<item> toHash_{depth};
  boundedQueue<int> written_{1};  // 0, or the errno of the file's first failed write or close
  boundedQueue<sha256Digest> hashed_{1};
  std::atomic<int> writeError_{0};
  int fd_ = -1;
  std::thread writer_, hasher_;
};

}  // namespace ferrow
