#pragma once
// What the sending and receiving threads of a file stream and of a parcel share: a fixed pool of
// 128 KiB chunks that each pass from one thread to two others, the first failure of any of them,
// and the two threads that write and check received files. Memory is the pool, whatever the size
// of the files.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/crypto.h"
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
  // Returns a chunk that its only holder never passed on.
  void drop(chunk* c);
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

// Two threads behind a reader of received files: one writes them (mkdir, exclusive create, writes,
// close), one checks each file's SHA-256 against the digest that followed it. The reader fills
// chunks from the pool and posts them in stream order; failures are latched and end the stream at
// the reader's next call. After a failure both threads keep taking work, only to hand chunks back.
class stagingWriters {
 public:
  stagingWriters();
  ~stagingWriters() { stop(); }
  stagingWriters(const stagingWriters&) = delete;
  stagingWriters& operator=(const stagingWriters&) = delete;

  void makeFolder(std::string path);
  void openFile(std::string path);
  // A free chunk for the next bytes of the open file, held by both threads once posted; throws
  // the first failure, so a full disk ends the stream now and not at the end of a large file.
  chunk* take();
  // Like take, but null after a failure or stop instead of throwing.
  chunk* tryTake();
  // A chunk that is not posted after all.
  void drop(chunk* c) { pool_.drop(c); }
  void data(chunk* c);
  // Ends the open file: the writer closes it, the checker compares its digest with expect.
  void closeFile(const sha256Digest& expect);
  // Waits until everything posted is written and checked; throws the first failure.
  void finish();
  // Throws the first failure, if there is one.
  void rethrow() const { latch_.rethrow(); }
  // Ends both threads once what is queued has been handed back; an open file is closed. A take
  // waiting on another thread returns. Idempotent; not concurrent with itself or finish.
  void stop();

 private:
  struct writeOp {
    enum class act { folder, open, bytes, close, end } what;
    std::string path;
    chunk* c = nullptr;
  };
  struct hashOp {
    chunk* c = nullptr;  // bytes of the current file, or none at its end
    sha256Digest expect{};
  };
  void write(writeOp op);
  void hash(hashOp op);
  void writeLoop();
  void writeChunk(int fd, const chunk& c);
  void hashLoop();

  chunkPool pool_;
  failureLatch latch_;
  boundedQueue<writeOp> writes_;
  boundedQueue<hashOp> hashes_;
  std::string current_;  // writer thread only
  std::thread writer_, hasher_;
};

}  // namespace ferrow
