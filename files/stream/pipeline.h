#pragma once
// What the sending and receiving threads of a file stream and of a parcel share: a fixed pool of
// 128 KiB chunks that each pass from one thread to two others, the first failure of any of them,
// the two threads that read and hash sent files and the two that write and check received ones.
// Memory is the pool, whatever the size of the files.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <atomic>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/beside.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/scope.h"

namespace ferrow {

inline constexpr std::size_t chunkSize = 131'072;
inline constexpr std::size_t chunkCount = 16;

struct chunk {
  // Room in front of the bytes for a frame header, so header and bytes go out in one write.
  static constexpr std::size_t headroom = 16;
  std::unique_ptr<char[]> bytes{new char[headroom + chunkSize]};
  std::size_t n = 0;
  std::atomic<int> users{0};
  char* data() { return bytes.get() + headroom; }
  const char* data() const { return bytes.get() + headroom; }
};

class chunkPool {
 public:
  explicit chunkPool(std::size_t count = chunkCount);
  // Waits for a free chunk, handed out with `users` holders; nullptr once closed.
  chunk* acquire(int users);
  // Like acquire, but nullptr also when deadline passes first.
  chunk* acquireUntil(int users, clock::time_point deadline);
  // One holder is done; the last one returns the chunk.
  void release(chunk* c);
  // Returns a chunk that its only holder never passed on.
  void drop(chunk* c);
  void close() { free_.close(); }

 private:
  static chunk* handOut(std::optional<chunk*> c, int users);
  std::vector<std::unique_ptr<chunk>> chunks_;
  boundedQueue<chunk*> free_;
};

// A file system call's failure on path, keeping its errno for fileIssue.
error fileError(std::string_view what, const std::string& path, int errnum);
// invalidData()'s error as a value, for threads that hand their failure on.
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

// A file to send as it was when indexed: the reader finds it at path, a regular file of size bytes
// with the same identity, or the stream fails with invalidData().
struct sourceFile {
  std::string path;
  int64_t size = 0;
  uint64_t device = 0, inode = 0;
  // Also the modification time, the same at the look-up and again after the last read.
  std::optional<timespec> mtime;
};

// One source file open for reading, checked against its sourceFile; closed on every way out.
class sourceHandle {
 public:
  // Looks the path up without following links and opens it. Throws abortError: the file system's
  // error with its errno, or invalidData() when it is not the file that was indexed.
  explicit sourceHandle(const sourceFile& f);
  ~sourceHandle();
  sourceHandle(const sourceHandle&) = delete;
  sourceHandle& operator=(const sourceHandle&) = delete;

  // Reads exactly n bytes; a file shorter than indexed aborts with invalidData().
  void read(char* p, std::size_t n);
  // After the last read: with an mtime to keep, the open file's size and time are still those of
  // the look-up, else invalidData().
  void checkUnchanged();

 private:
  const sourceFile f_;
  int fd_ = -1;
  struct stat at_ {};
};

inline constexpr std::size_t digestsMax = 256;

// SHA-256 of one file after another on a thread of its own, fed each file's pieces in order, so
// the thread that reads and sends goes on while the last piece is hashed. A Piece (data(), size())
// is moved in and dropped once hashed.
template <class Piece>
class hashBeside {
 public:
  explicit hashBeside(std::size_t depth)
      : pieces_(depth), digests_(digestsMax), hasher_([this](std::stop_token stop) { loop(stop); }) {
    hasher_.start();
  }
  hashBeside(const hashBeside&) = delete;
  hashBeside& operator=(const hashBeside&) = delete;

  // False once closed.
  bool add(Piece p) { return pieces_.put(std::optional<Piece>(std::move(p))); }
  bool endFile() { return pieces_.put(std::nullopt); }
  // The digest of the next file whose end was posted; none once closed. Rethrows a failure of the
  // hashing.
  std::optional<sha256Digest> digest() {
    auto d = digests_.take();
    if (!d) hasher_.get();
    return d;
  }
  // Later pieces are dropped unhashed and waiting callers return.
  void close() {
    pieces_.close();
    digests_.close();
  }

 private:
  void loop(const std::stop_token& stop) {
    // Closing ends the loop wherever it waits; ending, however it ends, closes, so no caller is left
    // waiting for a digest.
    std::stop_callback closeOnStop(stop, [this] { close(); });
    onExit closeOnEnd{[this] { close(); }};
    auto h = std::make_unique<sha256Stream>();
    while (auto p = pieces_.take()) {
      if (*p) {
        h->update(p->value().data(), p->value().size());
        continue;
      }
      if (!digests_.put(h->finish())) return;
      h = std::make_unique<sha256Stream>();
    }
  }

  boundedQueue<std::optional<Piece>> pieces_;
  boundedQueue<sha256Digest> digests_;
  beside<void> hasher_;  // last: stopped and joined before the queues go
};

// Two threads in front of a writer of files: one reads the files in order into chunks, one hashes
// them. The writer takes the chunks in order and, after a file's last one, its SHA-256; hashing
// runs beside both reading and the writer's own sending.
class sourceReaders {
 public:
  explicit sourceReaders(std::vector<sourceFile> files);
  ~sourceReaders();
  sourceReaders(const sourceReaders&) = delete;
  sourceReaders& operator=(const sourceReaders&) = delete;

  // The next chunk of the current file; hand it back with release. Throws the reading's failure
  // (a changed file, the file system's error with its errno).
  chunk* next();
  void release(chunk* c) { pool_.release(c); }
  // The digest of the file whose last chunk was taken (of empty input for an empty file).
  sha256Digest digest();

 private:
  // A chunk as the hasher holds it: handed back once hashed.
  struct held {
    chunkPool* pool;
    chunk* c;
    held(chunkPool* p, chunk* ch) : pool(p), c(ch) {}
    held(held&& o) noexcept : pool(o.pool), c(std::exchange(o.c, nullptr)) {}
    held& operator=(held&&) = delete;
    ~held() {
      if (c) pool->release(c);
    }
    const char* data() const { return c->data(); }
    std::size_t size() const { return c->n; }
  };
  [[noreturn]] void fail();
  void stop(error e);
  void readLoop();
  void readFile(const sourceFile& f);

  const std::vector<sourceFile> files_;
  chunkPool pool_;
  failureLatch latch_;
  boundedQueue<chunk*> data_;
  hashBeside<held> hasher_;
  std::jthread reader_;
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
  std::jthread writer_, hasher_;
};

}  // namespace ferrow
