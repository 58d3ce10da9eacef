#include "wire/frame.h"

#include <system_error>

#include "base/crypto.h"
#include "base/error.h"
#include "base/utf8.h"
#include "sync/locale.h"

namespace ferrow {

void invalidData() {
  throw abortError(tr("数据无效或文件已改变"), std::make_error_code(std::errc::bad_message));
}

void unsupportedProtocol() {
  throw abortError(tr("不支持的协议"), std::make_error_code(std::errc::protocol_not_supported));
}

std::string headerBytes(uint8_t kind, int64_t id) {
  std::string out(1, static_cast<char>(kind));
  if (kind != kindKeepAlive) appendLE(out, id);
  return out;
}

void header(conn& w, uint8_t kind, int64_t id) {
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

void writeClip(conn& w, const clip& x) {
  if (x.kind == clipFiles) {
    std::string head = headerBytes(kindFileOffer, x.id);
    appendLE(head, static_cast<int32_t>(x.paths.size()));
    send(w, head);
    return;
  }
  // Header and length share one write: three writes per clip instead of four, and never a lone
  // kind byte waiting on the peer's delayed acknowledgement.
  std::string head = headerBytes(x.kind, x.id);
  appendLE(head, static_cast<int64_t>(x.data.size()));
  send(w, head);
  send(w, x.data);
  sha256Digest d = sha256(x.data);
  send(w, {reinterpret_cast<const char*>(d.data()), d.size()});
}

clip readClip(conn& r, uint8_t kind, int64_t id) {
  clip x;
  x.kind = kind;
  x.id = id;
  if (kind == kindFileOffer) {
    int32_t n = r.readI32();
    if (n < offerCountMin || n > offerCountMax) invalidData();
    x.count = n;
    return x;
  }
  if (kind != kindText && kind != kindImage) unsupportedProtocol();

  int64_t length = r.readI64();
  if (length < 1 || length > (kind == kindText ? textMax : imageMax)) invalidData();
  x.data.resize(static_cast<std::size_t>(length));

  // Straight into the clip's own buffer, hashing each piece as it lands while it is still in
  // cache: one pass over the data and no copy of it.
  sha256Stream hash;
  char* p = x.data.data();
  for (std::size_t left = x.data.size(); left > 0;) {
    std::size_t got = r.readSome(p, left);
    hash.update(p, got);
    p += got;
    left -= got;
  }
  sha256Digest want = hash.finish();
  sha256Digest sent;
  r.readFull(sent.data(), sent.size());
  if (!constantTimeEqual(want.data(), sent.data(), sent.size())) invalidData();
  if (kind == kindText && !validUtf8(x.data)) invalidData();
  return x;
}

}  // namespace ferrow
