/*
 * Sends indexed files as one stream, or answers that they are unavailable. writeFiles makes the
 * index and passes it to writeIndexed, which takes chunks and digests from the reading threads in
 * entry order and gathers small pieces in a batch. A read failure throws out of that loop, when
 * part of the stream may already have left. copyStream works apart from this, relaying and hashing
 * bytes between two connections.
 */
#include "files/stream/send.h"

#include <algorithm>
#include <optional>

#include "core/fileissue.h"
#include "core/locale.h"
#include "files/stream/pipeline.h"
#include "wire/filestream.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

// Small records go out together; a full chunk goes on its own.
class batch {
 public:
  explicit batch(conn& w) : w_(w) { out_.reserve(chunkSize); }
  void add(const char* p, std::size_t n) {
    // Flushing first keeps the order: with 100000 bytes gathered, 40000 more would pass 131072. A
    // full chunk thus finds the buffer empty and is written without a copy.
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
  std::vector<sourceFile> files;
  // Must pick the same entries as the loop below, or next() would hand out another file's bytes.
  for (const auto& e : idx.entries)
    if (e.n >= 0) files.push_back({e.src, e.n, e.device, e.inode, std::nullopt});
  sourceReaders work(std::move(files));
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
      out.add(c->data(), c->n);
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
    std::string issue = idx ? std::string() : namedRefusal(idx.err()) ? idx.err().text : fileIssue(idx.err());
    note(issue.empty() ? tr("文件不可用或包含不支持的项目") : issue);
    return;
  }
  int lastPercent = -1;
  progressFn percent = [&](int64_t done, int64_t total) {
    // 1500000 of 4000000 bytes give 37, noted once however many chunks stay at it. writeIndexed
    // reports only totals of at least 1, so this never divides by zero.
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
