/*
 * Turns one incoming stream into items in the destination. The calling thread reads heads,
 * contents and digests in order, while stagingWriters writes and hashes them in the staging
 * folder. Placing starts only after finish has returned without a failure and the byte count
 * matches the head.
 */
#include "files/stream/receive.h"

#include <algorithm>

#include "base/crypto.h"
#include "core/locale.h"
#include "files/staging/names.h"
#include "files/stream/pipeline.h"
#include "wire/filestream.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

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
    // The total is the divisor below, so a stream without bytes reports nothing.
    if (head.total < 1) return;
    if (calls.progress) return calls.progress(done, head.total);
    int percent = static_cast<int>(done * 100 / head.total);
    if (percent != lastPercent && calls.note) calls.note(tr("接收 %d%%", percent));
    lastPercent = percent;
  };

  std::vector<topItem> tops;
  int64_t received = 0;
  {
    stagingWriters work;  // joined before the staging folder goes
    for (int32_t i = 0; i < head.count; ++i) {
      // Folders and empty files never reach take, so without this their failures would surface
      // only at finish.
      work.rethrow();
      entryHead e = readEntryHead(r, head.total - received);
      std::string rel = safeName(e.name);
      // A name without a separator is a top-level item; what lies deeper moves along with its
      // folder.
      if (rel.find('/') == std::string::npos) tops.push_back({rel, e.size == folderSize});
      if (e.size == folderSize) {
        work.makeFolder(root + rel);
        continue;
      }
      work.openFile(root + rel);
      for (int64_t left = e.size; left > 0;) {
        chunk* c = work.take();
        std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, chunkSize));
        while (c->n < want) c->n += r.readSome(c->data() + c->n, want - c->n);
        // Read before data is called: after that the threads may return the chunk and its n may be
        // reset.
        left -= static_cast<int64_t>(c->n);
        work.data(c);
        report(received + e.size - left);
      }
      sha256Digest expect;
      r.readFull(expect.data(), expect.size());
      work.closeFile(expect);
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
    // Taken from the placed path, which can differ from the name sent.
    names.push_back(at->filename().string());
  }
  if (calls.received) calls.received(names);
  if (calls.note) calls.note(tr("粘贴完成"));
}

}  // namespace ferrow
