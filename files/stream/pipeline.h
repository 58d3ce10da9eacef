#pragma once
// What the sending and receiving threads of a file stream share: a fixed pool of 128 KiB chunks
// that each pass from one thread to two others, and the first failure of any of them. Memory is
// the pool, whatever the size of the files.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/queue.h"

namespace ferrow {

inline constexpr std::size_t chunkSize = 131'072;
inline constexpr std::size_t chunkCount = 16;

struct chunk {
  std::unique_ptr<char[]> bytes{new char[chunkSize]};
  std::size_t n = 0;
  std::atomic<int> users{0};
};

class chunkPool {
 public:
  explicit chunkPool(std::size_t count = chunkCount);
  // Waits for a free chunk, handed out with `users` holders; nullptr once closed.
  chunk* acquire(int users);
  // One holder is done; the last one returns the chunk.
  void release(chunk* c);
  void close() { free_.close(); }

 private:
  std::vector<std::unique_ptr<chunk>> chunks_;
  boundedQueue<chunk*> free_;
};

// A file system call's failure on path, keeping its errno for fileIssue.
error fileError(std::string_view what, const std::string& path, int errnum);
// "数据无效或文件已改变" as a value, for threads that hand their failure on.
error changedData();

// The first error of any thread of a stream; later ones are consequences.
class failureLatch {
 public:
  void fail(error e);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Throws the first error as an abort, if there is one.
  void rethrow() const;

 private:
  mutable std::mutex mu_;
  std::optional<error> first_;
  std::atomic<bool> failed_{false};
};

}  // namespace ferrow
