#include "wire/frame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/error.h"
#include "base/utf8.h"
#include "core/locale.h"

namespace ferrow {
namespace {

// Bodies above this size are hashed on a second thread, the reader handing it the body a chunk at a
// time. 1 MiB is hashed in about 0.6 ms, far above the cost of a hand-over, and is still in cache
// when the hasher reaches it. Smaller bodies are hashed inline: a thread would cost more than it saves.
constexpr std::size_t hashChunk = std::size_t{1} << 20;

// The digest of one clip's data, computed once for every writer that sends the clip. The first
// writer of large data starts it on a thread of its own before sending the data; every writer takes
// it once its data has gone.
class clipDigest {
 public:
  explicit clipDigest(std::string_view data) : data_(data) {}
  ~clipDigest() {
    if (worker_.joinable()) worker_.join();
  }
  clipDigest(const clipDigest&) = delete;
  clipDigest& operator=(const clipDigest&) = delete;

  void start() {
    if (data_.size() <= hashChunk) return;
    std::lock_guard lock(mu_);
    if (state_ != idle) return;
    worker_ = std::thread([this] { compute(); });
    state_ = running;
  }

  // Hashes here when nothing has started; rethrows a failure of the hashing in every writer.
  sha256Digest get() {
    std::unique_lock lock(mu_);
    if (state_ == idle) {
      state_ = running;
      lock.unlock();
      compute();
      lock.lock();
    }
    done_.wait(lock, [&] { return state_ == done; });
    if (failed_) std::rethrow_exception(failed_);
    return value_;
  }

 private:
  void compute() {
    sha256Digest value{};
    std::exception_ptr failed;
    try {
      value = sha256(data_);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      value_ = value;
      failed_ = failed;
      state_ = done;
    }
    done_.notify_all();
  }

  const std::string_view data_;
  std::mutex mu_;
  std::condition_variable done_;
  enum { idle, running, done } state_ = idle;  // guarded by mu_, like the two below
  sha256Digest value_{};
  std::exception_ptr failed_;
  std::thread worker_;  // joined by the destructor, which runs once no writer holds the clip
};

// The digest rides in the deleter of a clip made by shareClip, so that the one shared pointer a
// session queue holds brings it along (std::get_deleter finds it), and it is joined before the clip
// it reads from is freed.
struct sharedClipOwner {
  std::unique_ptr<clipDigest> digest;
  void operator()(const clip* x) {
    digest.reset();
    delete x;
  }
};

void writeBody(conn& w, const clip& x, clipDigest& digest) {
  // Header and length share one write: three writes per clip instead of four, and never a lone
  // kind byte waiting on the peer's delayed acknowledgement.
  std::string head = headerBytes(frameOf(x.kind), x.id);
  appendLE(head, static_cast<int64_t>(x.data.size()));
  digest.start();
  send(w, head);
  send(w, x.data);
  sha256Digest d = digest.get();
  send(w, {reinterpret_cast<const char*>(d.data()), d.size()});
}

void writeOffer(conn& w, const clip& x) {
  std::string head = headerBytes(kindFileOffer, x.id);
  appendLE(head, static_cast<int32_t>(x.paths.size()));
  send(w, head);
}

// Hashes a buffer on a thread of its own while the reader is still filling it: the reader says how
// far the bytes are in place, the hasher follows. Destroyed before finish(), as when the read
// aborts, it stops the hasher and joins it, so the abort travels on alone and nothing is left
// running over the buffer.
class hashBehind {
 public:
  hashBehind(const char* data, std::size_t n) : data_(data), n_(n), worker_([this] { run(); }) {}
  ~hashBehind() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    moved_.notify_one();
    worker_.join();
  }
  hashBehind(const hashBehind&) = delete;
  hashBehind& operator=(const hashBehind&) = delete;

  // Bytes [0, upto) are in place.
  void filled(std::size_t upto) {
    {
      std::lock_guard lock(mu_);
      filled_ = upto;
    }
    moved_.notify_one();
  }

  // Once all n bytes are filled: waits for the hasher and returns its digest, or rethrows its failure.
  sha256Digest finish() {
    worker_.join();
    if (failed_) std::rethrow_exception(failed_);
    return value_;
  }

 private:
  void run() {
    try {
      sha256Stream hash;
      for (std::size_t done = 0; done < n_;) {
        std::size_t upto;
        {
          std::unique_lock lock(mu_);
          moved_.wait(lock, [&] { return stop_ || filled_ > done; });
          if (stop_) return;
          upto = filled_;
        }
        hash.update(data_ + done, upto - done);
        done = upto;
      }
      value_ = hash.finish();
    } catch (...) {
      failed_ = std::current_exception();
    }
  }

  const char* const data_;
  const std::size_t n_;
  std::mutex mu_;
  std::condition_variable moved_;
  std::size_t filled_ = 0;  // guarded by mu_, like stop_
  bool stop_ = false;
  sha256Digest value_{};       // written by the hasher, read after joining it
  std::exception_ptr failed_;  // likewise
  std::thread worker_;         // last: starts once everything it uses is in place
};

// Faults in the pages of a buffer on a thread of its own, ahead of the reads that fill it: a fresh
// 96 MiB buffer takes some 60 ms of page faults, which would otherwise fall on the reading thread
// (Linux 5.14 or later; elsewhere the reads take the faults as before). Populating never changes what
// a page holds, so it may meet pages the reader is already writing. Destroyed, it stops and joins.
// Huge pages would make the faults cheaper back to back but, where a virtual machine has handed its
// free memory back to the host, several times dearer for a copy made after a pause.
class pageAhead {
 public:
#ifdef MADV_POPULATE_WRITE
  pageAhead(char* data, std::size_t n) : worker_([this, data, n] { run(data, n); }) {}
  ~pageAhead() {
    stop_ = true;
    worker_.join();
  }
#else
  pageAhead(char*, std::size_t) {}
#endif
  pageAhead(const pageAhead&) = delete;
  pageAhead& operator=(const pageAhead&) = delete;

 private:
#ifdef MADV_POPULATE_WRITE
  void run(char* data, std::size_t n) {
    constexpr std::uintptr_t step = 4 * hashChunk;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = (start + n) & ~(page - 1);
    for (std::uintptr_t at = (start + page - 1) & ~(page - 1); at < end && !stop_; at += step) {
      // Advice only: on a refusal (an older kernel) the reads fault the pages in themselves.
      if (::madvise(reinterpret_cast<void*>(at), std::min(step, end - at), MADV_POPULATE_WRITE) != 0) return;
    }
  }

  std::atomic<bool> stop_{false};
  std::thread worker_;
#endif
};

// Reads a body of n bytes into the empty s and returns its SHA-256.
sha256Digest readBody(conn& r, std::string& s, std::size_t n) {
  if (n <= hashChunk) {
    s.resize(n);
    // Hashing each piece as it lands, while it is still in cache.
    sha256Stream hash;
    for (std::size_t done = 0; done < n;) {
      std::size_t got = r.readSome(s.data() + done, n - done);
      hash.update(s.data() + done, got);
      done += got;
    }
    return hash.finish();
  }
  // The string grows a chunk at a time, each chunk zeroed just before it is read into, rather than
  // all 96 MiB before the first read. It grows within the capacity reserved here, which leaves the
  // bytes where they are (what reserve is for, and what libstdc++ and libc++ do), so the pager and
  // the hasher work on them meanwhile.
  s.reserve(n);
  char* const p = s.data();
  pageAhead pages(p, n);
  hashBehind hash(p, n);
  for (std::size_t done = 0; done < n;) {
    std::size_t upto = std::min(n, done + hashChunk);
    s.resize(upto);
    if (s.data() != p) throw std::logic_error("clip buffer moved while it was being read");
    r.readFull(p + done, upto - done);
    done = upto;
    hash.filled(done);
  }
  return hash.finish();
}

}  // namespace

void invalidData() {
  throw abortError(tr("数据无效或文件已改变"), std::make_error_code(std::errc::bad_message));
}

void unsupportedProtocol() {
  throw abortError(tr("不支持的协议"), std::make_error_code(std::errc::protocol_not_supported));
}

std::string headerBytes(frameKind kind, int64_t id) {
  std::string out(1, static_cast<char>(kind));
  if (kind != kindKeepAlive) appendLE(out, id);
  return out;
}

void header(conn& w, frameKind kind, int64_t id) {
  send(w, headerBytes(kind, id));
}

void send(conn& w, std::string_view bytes) {
  if (!bytes.empty()) w.writeAll(bytes.data(), bytes.size());
}

std::string read(conn& r, std::size_t n) {
  std::string out(n, '\0');
  r.readFull(out.data(), n);
  return out;
}

std::shared_ptr<const clip> shareClip(clip x) {
  auto owned = std::make_unique<clip>(std::move(x));
  auto digest = std::make_unique<clipDigest>(owned->data);
  // Should the control block fail to allocate, the deleter frees the clip.
  return std::shared_ptr<const clip>(owned.release(), sharedClipOwner{std::move(digest)});
}

void writeClip(conn& w, const clip& x) {
  if (x.kind == clipFiles) return writeOffer(w, x);
  clipDigest digest(x.data);
  writeBody(w, x, digest);
}

void writeClip(conn& w, const std::shared_ptr<const clip>& x) {
  auto* owner = std::get_deleter<sharedClipOwner>(x);
  if (!owner || x->kind == clipFiles) return writeClip(w, *x);
  writeBody(w, *x, *owner->digest);
}

clip readClip(conn& r, frameKind kind, int64_t id) {
  clip x;
  x.id = id;
  if (kind == kindFileOffer) {
    int32_t n = r.readI32();
    if (n < offerCountMin || n > offerCountMax) invalidData();
    x.kind = clipOffer;
    x.count = n;
    return x;
  }
  if (kind != kindText && kind != kindImage) unsupportedProtocol();
  x.kind = kind == kindText ? clipText : clipImage;

  int64_t length = r.readI64();
  if (length < 1 || length > (kind == kindText ? textMax : imageMax)) invalidData();
  // Straight into the clip's own buffer: no copy of the data.
  sha256Digest want = readBody(r, x.data, static_cast<std::size_t>(length));
  sha256Digest sent;
  r.readFull(sent.data(), sent.size());
  if (!constantTimeEqual(want.data(), sent.data(), sent.size())) invalidData();
  if (kind == kindText && !validUtf8(x.data)) invalidData();
  return x;
}

}  // namespace ferrow
