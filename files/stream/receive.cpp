#include "files/stream/receive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/crypto.h"
#include "core/locale.h"
#include "files/staging/names.h"
#include "files/stream/pipeline.h"
#include "wire/filestream.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

constexpr std::size_t opsMax = 256;

struct writeOp {
  enum { makeFolder, openFile, data, closeFile, end } what;
  std::string path;
  chunk* c = nullptr;
};

struct hashOp {
  chunk* c = nullptr;  // bytes of the current file, or none at its end
  sha256Digest expect{};
};

// The two threads behind the reader: one writes the staging files, one checks their digests.
// After a failure both keep taking work, only to hand the chunks back.
class receivers {
 public:
  receivers() : writer_([this] { writeLoop(); }), hasher_([this] { hashLoop(); }) {}
  ~receivers() {
    writes_.close();
    hashes_.close();
    pool.close();
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
  }

  chunkPool pool;
  failureLatch latch;

  void write(writeOp op) {
    if (!writes_.put(std::move(op))) latch.rethrow();
  }
  void hash(hashOp op) {
    if (!hashes_.put(op)) latch.rethrow();
  }
  chunk* take() {
    latch.rethrow();  // a full disk ends the stream now, not at the end of a large file
    chunk* c = pool.acquire(2);
    if (!c) latch.rethrow();
    return c;
  }
  // Waits until everything posted is written and checked; throws the first failure.
  void finish() {
    write({writeOp::end, {}, nullptr});
    hashes_.close();
    writer_.join();
    hasher_.join();
    latch.rethrow();
  }

 private:
  void writeLoop() {
    int fd = -1;
    while (auto op = writes_.take()) {
      if (op->what == writeOp::end) break;
      if (latch.failed()) {
        if (op->c) pool.release(op->c);
        continue;
      }
      switch (op->what) {
        case writeOp::makeFolder:
          if (::mkdir(op->path.c_str(), 0700) != 0) latch.fail(fileError("create", op->path, errno));
          break;
        case writeOp::openFile:
          fd = ::open(op->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
          if (fd < 0) latch.fail(fileError("create", op->path, errno));
          current_ = std::move(op->path);
          break;
        case writeOp::data:
          writeChunk(fd, *op->c);
          pool.release(op->c);
          break;
        case writeOp::closeFile:
          if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
            latch.fail(fileError("close", current_, errno));
          break;
        default:
          break;
      }
    }
    if (fd >= 0) ::close(fd);
  }

  void writeChunk(int fd, const chunk& c) {
    for (std::size_t done = 0; done < c.n;) {
      ssize_t n = ::write(fd, c.bytes.get() + done, c.n - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return latch.fail(fileError("write", current_, n < 0 ? errno : ENOSPC));
      done += static_cast<std::size_t>(n);
    }
  }

  void hashLoop() {
    auto h = std::make_unique<sha256Stream>();
    while (auto op = hashes_.take()) {
      if (latch.failed()) {
        if (op->c) pool.release(op->c);
        continue;
      }
      if (op->c) {
        h->update(op->c->bytes.get(), op->c->n);
        pool.release(op->c);
        continue;
      }
      sha256Digest got = h->finish();
      if (!constantTimeEqual(got.data(), op->expect.data(), got.size())) latch.fail(changedData());
      h = std::make_unique<sha256Stream>();
    }
  }

  boundedQueue<writeOp> writes_{opsMax};
  boundedQueue<hashOp> hashes_{opsMax};
  std::string current_;  // writer thread only
  std::thread writer_, hasher_;
};

struct topItem {
  std::string name;
  bool folder;
};

}  // namespace

void receiveFiles(conn& r, const std::string& dest, const partialRecords& partials,
                  const receiveCalls& calls) {
  streamHead head = readStreamHead(r);
  if (dest.empty() || dest[0] != '/') invalidData();
  auto staged = stagingDir::create(partials, dest);
  if (!staged) throw abortError(staged.err());
  const std::string root = staged->path().string() + "/";

  int lastPercent = -1;
  auto report = [&](int64_t done) {
    if (head.total < 1) return;
    if (calls.progress) return calls.progress(done, head.total);
    int percent = static_cast<int>(done * 100 / head.total);
    if (percent != lastPercent && calls.note) calls.note(tr("接收 %d%%", percent));
    lastPercent = percent;
  };

  std::vector<topItem> tops;
  int64_t received = 0;
  {
    receivers work;  // joined before the staging folder goes
    for (int32_t i = 0; i < head.count; ++i) {
      work.latch.rethrow();
      entryHead e = readEntryHead(r, head.total - received);
      std::string rel = safeName(e.name);
      if (rel.find('/') == std::string::npos) tops.push_back({rel, e.size == folderSize});
      if (e.size == folderSize) {
        work.write({writeOp::makeFolder, root + rel});
        continue;
      }
      work.write({writeOp::openFile, root + rel});
      for (int64_t left = e.size; left > 0;) {
        chunk* c = work.take();
        std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, chunkSize));
        while (c->n < want) c->n += r.readSome(c->bytes.get() + c->n, want - c->n);
        left -= static_cast<int64_t>(c->n);
        work.write({writeOp::data, {}, c});
        work.hash({c, {}});
        report(received + e.size - left);
      }
      hashOp end;
      r.readFull(end.expect.data(), end.expect.size());
      work.hash(end);
      work.write({writeOp::closeFile, {}});
      received += e.size;
    }
    work.finish();
  }
  if (received != head.total || tops.empty()) invalidData();

  std::vector<std::string> names;
  for (const auto& t : tops) {
    auto at = placeItem(staged->path() / t.name, dest, t.name, t.folder);
    if (!at) {
      if (at.err().code == std::errc::file_exists) invalidData();
      throw abortError(at.err());
    }
    names.push_back(at->filename().string());
  }
  if (calls.received) calls.received(names);
  if (calls.note) calls.note(tr("粘贴完成"));
}

}  // namespace ferrow
