/*
 * Reads a computer's record from JSON and derives from it an overlay address, a name for the
 * screen and a tag. decodeNode fills the record, and label falls back from the DNS name through ip
 * to a translated placeholder. trimSpace does the Unicode work for names and returns a view into
 * its argument, so the caller's text must outlive the result.
 */
#include "core/node.h"

#include <arpa/inet.h>

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "core/locale.h"

namespace ferrow {
namespace {

// 100.64.0.0/10, the shared address space the overlay network hands out.
bool overlayAddress(const std::string& text) {
  unsigned char b[16];
  // The mask keeps the top two bits of the second byte, so 64 to 127 pass: 127 & 0xC0 is 64, while
  // 128 & 0xC0 is 128.
  if (inet_pton(AF_INET, text.c_str(), b) == 1) return b[0] == 100 && (b[1] & 0xC0) == 64;
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  // The first 12 bytes of an IPv4-mapped address; the IPv4 address follows in bytes 12 to 15.
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  for (int i = 0; i < 12; ++i)
    if (b[i] != mapped[i]) return false;
  return b[12] == 100 && (b[13] & 0xC0) == 64;
}

bool isSpace(utf8proc_int32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0) return true;
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  // Forward: drop leading spaces one code point at a time.
  while (!s.empty()) {
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), s.size(), &c);
    // An undecodable byte ends the trimming, since its length is unknown.
    if (n <= 0 || !isSpace(c)) break;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  // Backward: find the start of the last code point, test it, drop it.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes, as a UTF-8 code point has at most four
    // bytes.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    utf8proc_int32_t c;
    auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + start), s.size() - start, &c);
    // The decoded length must reach the end exactly; otherwise the tail is malformed and stays.
    if (n != static_cast<utf8proc_ssize_t>(s.size() - start) || !isSpace(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

result<node> decodeNode(const nlohmann::json& j) {
  node n;
  if (!j.is_object() || !readString(j, "ID", n.ID) || !readString(j, "DNSName", n.DNSName) ||
      !readString(j, "OS", n.OS) || !readInt64(j, "UserID", n.UserID) ||
      !readStringList(j, "TailscaleIPs", n.TailscaleIPs) || !readBool(j, "Online", n.Online))
    return error{"node"};
  return n;
}

std::string ip(const node& n) {
  for (const auto& a : n.TailscaleIPs)
    if (overlayAddress(a)) return a;
  return {};
}

std::string label(const node& n) {
  if (!n.DirectIP.empty()) return n.DNSName + " (" + n.DirectIP + ")";
  std::string_view name = trimSpace(n.DNSName);
  // Without a dot the whole name remains; a leading dot, as in .tailnet, leaves it empty and the
  // address is tried next.
  name = name.substr(0, name.find('.'));
  if (!name.empty()) return std::string(name);
  if (auto a = ip(n); !a.empty()) return a;
  return tr("未命名设备");
}

std::string tailTag(std::string_view nodeID) {
  if (nodeID.empty()) return {};
  return digest("QM4/ts/" + std::string(nodeID));
}

}  // namespace ferrow
