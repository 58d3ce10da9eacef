/*
 * Reads, sorts and writes the sync code of a configuration folder, and sums up the pairings of its
 * trust store. Reading goes through inspectCode, and readCode passes on only an exact code, so
 * digits with white space around them count as none there.
 */
#include "app/codefile.h"

#include <algorithm>
#include <cstdint>

#include <fmt/printf.h>

#include "base/crypto.h"
#include "base/files.h"
#include "core/node.h"
#include "direct/identity/trust.h"

namespace ferrow {
namespace {

// Longer than any code with the white space an editor adds.
constexpr std::size_t codeFileMax = 64;

}  // namespace

bool validCode(std::string_view code) {
  return code.size() == 4 &&
         std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string readCode(const std::filesystem::path& folder) {
  auto s = inspectCode(folder);
  return s.state == codeState::valid ? s.code : std::string();
}

codeFileState inspectCode(const std::filesystem::path& folder) {
  auto r = readFile(folder / codeFile, codeFileMax);
  if (!r) {
    // A missing file is the default state; any other failure keeps its cause.
    if (r.err().is(ENOENT)) return {};
    return {codeState::unreadable, {}, r.err()};
  }
  if (validCode(*r)) return {codeState::valid, *r, {}};
  std::string_view trimmed = trimSpace(*r);
  if (validCode(trimmed)) return {codeState::spaced, std::string(trimmed), {}};
  return {codeState::damaged, {}, {}};
}

// Writes the code as given, so the caller checks it with validCode first.
result<void> writeCode(const std::filesystem::path& folder, std::string_view code) {
  return desktopWrite(folder / codeFile, code);
}

std::string proposeCode(std::string_view current) {
  if (!current.empty()) return std::string(current);
  uint32_t r = 0;
  secureRandom(&r, sizeof r);
  // Padding keeps four digits: a remainder of 42 gives "0042".
  return fmt::sprintf("%04d", static_cast<int>(r % 10000));
}

std::optional<savedPairings> pairingsOnFile(const std::filesystem::path& folder) {
  auto text = readFile(folder / trustFile, trustFileMax);
  if (!text) return std::nullopt;
  savedPairings p;
  p.group = text->substr(0, text->find('\n'));
  // Parsed under the file's own first line, so pairings count whatever the current code is.
  p.count = parseTrust(*text, p.group).saved.size();
  if (p.count == 0) return std::nullopt;
  p.code = codeOfGroupLine(p.group);
  return p;
}

}  // namespace ferrow
