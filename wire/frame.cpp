#include "wire/frame.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "base/beside.h"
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
// it once its data has gone, and a failure of the hashing reaches each of them.
using clipDigest = beside<sha256Digest>;

auto hashOf(std::string_view data) {
  return [data](std::stop_token) { return sha256(data); };
}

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
  if (x.data.size() > hashChunk) digest.start();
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
  auto digest = std::make_unique<clipDigest>(hashOf(owned->data));
  // Should the control block fail to allocate, the deleter frees the clip.
  return std::shared_ptr<const clip>(owned.release(), sharedClipOwner{std::move(digest)});
}

void writeClip(conn& w, const clip& x) {
  if (x.kind == clipFiles) return writeOffer(w, x);
  clipDigest digest(hashOf(x.data));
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
