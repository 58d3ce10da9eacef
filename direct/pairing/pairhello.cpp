/*
 * Builds, frames, reads and parses the hello text. On the way out a name is cut to fit the single
 * length byte and writeHello puts that byte in front. On the way in readHello returns the raw
 * text, and parsePairingHello splits it and cleans the name again, since the peer chose it.
 */
#include "direct/pairing/pairhello.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <system_error>

#include "base/crypto.h"
#include "base/error.h"

namespace ferrow {

std::string cleanHostName(std::string_view name) {
  // RE2 passes bytes that are not UTF-8 through untouched; they are no letters, so they go first.
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    utf8proc_int32_t cp;
    // An invalid sequence costs one byte and one underscore, then decoding resumes at the next
    // byte, so two bad bytes in a row give "__".
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(name.size() - i), &cp);
    if (n <= 0) {
      out += '_';
      ++i;
    } else {
      out.append(name.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  static const re2::RE2 other("[^\\p{L}\\p{N}._-]");
  re2::RE2::GlobalReplace(&out, other, "_");
  return out;
}

std::string helloText(bool userRequested, std::string_view name, std::string_view tag) {
  std::string_view mode = userRequested ? modeUserRequested : modePlain;
  // Mode, two bars and tag: with a one-byte mode and a 64-byte tag that is 67, which leaves 188
  // bytes for the name.
  std::size_t fixed = mode.size() + 2 + tag.size();
  // When the tag alone uses up the limit nothing is cut, and writeHello refuses a text that ends
  // up too long.
  if (fixed < helloTextMax && name.size() > helloTextMax - fixed) {
    std::size_t cut = helloTextMax - fixed;
    // Back to the first byte of the character the cut falls into.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string text(mode);
  text += '|';
  text += name;
  text += '|';
  text += tag;
  return text;
}

void writeHello(conn& c, std::string_view text) {
  if (text.empty() || text.size() > helloTextMax)
    throw abortError("pairing hello of " + std::to_string(text.size()) + " bytes",
                     std::make_error_code(std::errc::invalid_argument));
  std::string frame(1, static_cast<char>(text.size()));
  frame += text;
  c.writeAll(frame.data(), frame.size());
}

std::string readHello(conn& c) {
  std::size_t n = c.readU8();
  if (n == 0) throw abortError("empty pairing hello", std::make_error_code(std::errc::protocol_error));
  std::string text(n, '\0');
  c.readFull(text.data(), n);
  return text;
}

std::vector<std::string_view> helloFields(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t bar = text.find('|');
    // For the last field bar is npos and substr takes the rest, so an empty text still gives one
    // empty field. The views point into the caller's text, which must outlive them.
    out.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

std::optional<pairingHello> parsePairingHello(std::string_view text) {
  auto f = helloFields(text);
  if (f.size() != 3 || (f[0] != modePlain && f[0] != modeUserRequested)) return std::nullopt;
  return pairingHello{f[0] == modeUserRequested, cleanHostName(f[1]), std::string(f[2])};
}

}  // namespace ferrow
