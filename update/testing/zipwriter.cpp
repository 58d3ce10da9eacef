/*
 * Builds a zip archive in memory: each entry's local header and body go straight to the output
 * while its central directory record collects in a second string, which is appended after the last
 * entry and followed by the end record. Names are written as given and a declared size or checksum
 * replaces the real one, so an entry can contradict its own data.
 */
#include "update/testing/zipwriter.h"

namespace ferrow::testing {

namespace {
void le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Deflate's stored blocks: a valid compressed stream without a compressor.
std::string storedBlocks(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  // Runs once even for empty data, giving a single final block of length 0; 65,536 bytes give two
  // blocks, of 65,535 and 1.
  do {
    std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    bool last = at + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    le(out, n, 2);
    le(out, ~n & 0xFFFF, 2);
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  return out;
}
}  // namespace

uint32_t crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
  }
  return ~c;
}

std::string zipArchive(const std::vector<zipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string body = e.deflate ? storedBlocks(e.data) : e.data;
    uint64_t size = e.declaredSize.value_or(e.data.size());
    uint32_t crc = e.crc.value_or(crc32(e.data));
    uint16_t method = e.deflate ? 8 : 0;
    uint16_t flags = 0x800;  // names in UTF-8
    // Taken before the local header is appended, since the central record must point at that
    // header's first byte.
    auto offset = out.size();
    auto common = [&](std::string& h) {
      le(h, 20, 2), le(h, flags, 2), le(h, method, 2), le(h, 0, 2), le(h, 0x21, 2);
      le(h, crc, 4), le(h, body.size(), 4), le(h, size, 4), le(h, e.name.size(), 2), le(h, 0, 2);
    };
    le(out, 0x04034b50, 4);
    common(out);
    out += e.name;
    out += body;
    le(central, 0x02014b50, 4);
    le(central, 3 << 8 | 20, 2);  // made on Unix
    common(central);
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, uint64_t{e.mode} << 16, 4);
    le(central, offset, 4);
    central += e.name;
  }
  auto at = out.size();
  out += central;
  le(out, 0x06054b50, 4);
  le(out, 0, 2), le(out, 0, 2), le(out, entries.size(), 2), le(out, entries.size(), 2);
  le(out, central.size(), 4), le(out, at, 4), le(out, 0, 2);
  return out;
}

}  // namespace ferrow::testing
