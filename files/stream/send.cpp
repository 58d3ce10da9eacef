#include "files/stream/send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/fileissue.h"
#include "core/locale.h"
#include "files/stream/pipeline.h"
#include "wire/filestream.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

constexpr std::size_t digestsMax = 256;

// The thread before the writer: it reads the files and hashes what it read, which together is
// faster than the TLS writer. The writer takes the chunks in order and, after a file's last one,
// its digest.
class senders {
 public:
  explicit senders(const fileIndex& idx) : idx_(idx), reader_([this] { readLoop(); }) {}
  ~senders() {
    data_.close();
    digests_.close();
    pool_.close();
    reader_.join();
  }

  chunk* next() {
    auto c = data_.take();
    if (!c) fail();
    return *c;
  }
  sha256Digest digest() {
    auto d = digests_.take();
    if (!d) fail();
    return *d;
  }
  void release(chunk* c) { pool_.release(c); }

 private:
  [[noreturn]] void fail() {
    latch_.rethrow();
    throw abortError("stream stopped", std::make_error_code(std::errc::operation_canceled));
  }

  // Stops the stream: the writer meets the closed queues and throws the failure.
  void stop(error e) {
    latch_.fail(std::move(e));
    data_.close();
    digests_.close();
  }

  void readLoop() {
    for (const auto& e : idx_.entries) {
      if (e.n < 0) continue;
      if (!readFile(e)) return;
    }
  }

  bool readFile(const entry& e) {
    struct stat at {
    }, opened{};
    if (::lstat(e.src.c_str(), &at) != 0) return stop(fileError("stat", e.src, errno)), false;
    if (!S_ISREG(at.st_mode) || at.st_size != e.n || at.st_dev != e.device || at.st_ino != e.inode)
      return stop(changedData()), false;
    // The open file must be the one just looked at: a swap for another file or a link in between
    // is caught by its identity.
    int fd = ::open(e.src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return stop(fileError("open", e.src, errno)), false;
    struct closer {
      int fd;
      ~closer() { ::close(fd); }
    } scoped{fd};
    if (::fstat(fd, &opened) != 0) return stop(fileError("stat", e.src, errno)), false;
    if (opened.st_dev != at.st_dev || opened.st_ino != at.st_ino || !S_ISREG(opened.st_mode))
      return stop(changedData()), false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    sha256Stream h;
    for (int64_t left = e.n; left > 0;) {
      chunk* c = pool_.acquire(1);
      if (!c) return false;
      std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, chunkSize));
      while (c->n < want) {
        ssize_t n = ::read(fd, c->bytes.get() + c->n, want - c->n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return stop(fileError("read", e.src, errno)), false;
        if (n == 0) return stop(changedData()), false;  // shorter than indexed
        c->n += static_cast<std::size_t>(n);
      }
      left -= static_cast<int64_t>(c->n);
      h.update(c->bytes.get(), c->n);
      if (!data_.put(c)) return false;
    }
    return digests_.put(h.finish());
  }

  const fileIndex& idx_;
  chunkPool pool_;
  failureLatch latch_;
  boundedQueue<chunk*> data_{chunkCount};
  boundedQueue<sha256Digest> digests_{digestsMax};
  std::thread reader_;
};

// Small records go out together; a full chunk goes on its own.
class batch {
 public:
  explicit batch(conn& w) : w_(w) { out_.reserve(chunkSize); }
  void add(const char* p, std::size_t n) {
    if (out_.size() + n > chunkSize) flush();
    if (n >= chunkSize) return w_.writeAll(p, n);
    out_.append(p, n);
  }
  std::string& text() { return out_; }
  void flush() {
    send(w_, out_);
    out_.clear();
  }

 private:
  conn& w_;
  std::string out_;
};

}  // namespace

void writeIndexed(conn& w, int64_t id, const fileIndex& idx, const progressFn& progress) {
  senders work(idx);
  batch out(w);
  appendStreamHead(out.text(), id, {idx.total, static_cast<int32_t>(idx.entries.size())});
  int64_t earlier = 0;
  for (const auto& e : idx.entries) {
    std::string head;
    appendEntryHead(head, e.rel, e.n);
    out.add(head.data(), head.size());
    if (e.n < 0) continue;
    for (int64_t done = 0; done < e.n;) {
      chunk* c = work.next();
      out.add(c->bytes.get(), c->n);
      done += static_cast<int64_t>(c->n);
      work.release(c);
      if (idx.total >= 1 && progress) progress(earlier + done, idx.total);
    }
    sha256Digest d = work.digest();
    out.add(reinterpret_cast<const char*>(d.data()), d.size());
    earlier += e.n;
  }
  out.flush();
}

void writeFiles(conn& w, int64_t id, const std::vector<std::string>& paths, const noteFn& note,
                const progressFn& progress) {
  auto idx = index(paths);
  if (!idx || idx->entries.empty()) {
    header(w, kindFilesUnavailable, id);
    std::string issue = idx ? std::string() : fileIssue(idx.err());
    note(issue.empty() ? tr("文件不可用或包含不支持的项目") : issue);
    return;
  }
  int lastPercent = -1;
  progressFn percent = [&](int64_t done, int64_t total) {
    int p = static_cast<int>(done * 100 / total);
    if (p != lastPercent) note(tr("发送 %d%%", p));
    lastPercent = p;
  };
  writeIndexed(w, id, *idx, progress ? progress : percent);
  note(tr("已发送，等待对端校验"));
}

sha256Digest copyStream(conn& w, conn& r, int64_t n, const std::function<void(int64_t)>& progress) {
  std::unique_ptr<char[]> buf(new char[chunkSize]);
  sha256Stream h;
  for (int64_t done = 0; done < n;) {
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n - done, chunkSize));
    r.readFull(buf.get(), want);
    w.writeAll(buf.get(), want);
    h.update(buf.get(), want);
    done += static_cast<int64_t>(want);
    if (progress) progress(done);
  }
  return h.finish();
}

}  // namespace ferrow
