/*
 * Keeps the recent copies, newest first, within limits of age, number and charged size. Adding an
 * entry rebuilds the list: the new one goes in front and the old ones follow while they are valid
 * and fit. Validity is not stored but worked out from the settings, the time and the source
 * session, so an entry can lapse unnoticed and stays listed until the next add or prune. Text
 * titles are made by decoding the raw bytes, since the cut may split a character.
 */
#include "clipboard/history.h"

#include <fmt/printf.h>

#include "core/locale.h"
#include "core/status.h"

namespace ferrow {
namespace {

constexpr std::size_t titleBytes = 180;

bool sameContent(const historyItem& a, const historyItem& b) {
  return a.id == b.id && a.e.x.kind == b.e.x.kind && a.e.x.data == b.e.x.data;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t sequenceAt(std::string_view s, std::size_t i, char32_t& cp) {
  // Reads without a bounds check: i must be inside s, and only b(0) may be used before n has been
  // tested against the size.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only start overlong pairs, so they are refused here and the overlong test
  // below skips n == 2.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte. For E4 B8 AD, n is 3 and the mask 0x0F: cp goes 0x4,
  // 0x138, 0x4E2D.
  cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Broken UTF-8 becomes "…" (one per run of bad bytes); white space runs become one space; the ends
// are trimmed.
std::string oneLine(std::string_view s) {
  std::string out;
  bool pendingSpace = false, inBad = false;
  auto put = [&](std::string_view piece) {
    // The space is held back until another piece follows, which is what trims both ends.
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += piece;
  };
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = sequenceAt(s, i, cp);
    if (n == 0) {
      if (!inBad) put("…");
      inBad = true;
      // Steps a single byte, so a valid character right behind a broken one is still found.
      ++i;
      continue;
    }
    inBad = false;
    if (isSpace(cp))
      pendingSpace = true;
    else
      put(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

}  // namespace

std::size_t cost(const historyItem& h) {
  std::size_t c = h.e.x.data.size() + historyEntryCost;
  for (const auto& p : h.e.x.paths) c += p.size() + historyPathCost;
  return c;
}

bool valid(const historyItem& h, const desktopSettings& s, clock::time_point now) {
  if (now - h.at >= historyMaxAge) return false;
  if (h.e.x.kind != clipOffer) return true;
  const auto& src = h.e.src;
  if (!src || !src->ready.load() || !allow(s, direction::receive, src->remote)) return false;
  return src->offers(h.e.x.id);
}

void clipLog::add(const desktopSettings& s, clock::time_point now, const std::shared_ptr<peer>& src,
                  const clip& x, int64_t version) {
  if (!s.History || x.kind == clipNone) return;
  historyItem h{now, std::string(historyLocalId), tr("本机"), event{nullptr, x, version}};
  if (src) {
    if (!allow(s, direction::receive, src->remote)) return;
    h.id = src->remote.ID;
    h.label = display(s, src->remote);
    if (x.kind == clipOffer) h.e.src = src;
  }
  std::size_t total = cost(h);
  if (!valid(h, s, now) || total > historyMaxCost) return;
  // sameContent ignores paths and offer ids, so different file entries could pass for equal; they
  // are never deduplicated.
  bool dedupe = x.kind == clipText || x.kind == clipImage;
  std::vector<historyItem> next;
  next.push_back(std::move(h));
  for (auto& old : items_) {
    if (!valid(old, s, now) || (dedupe && sameContent(old, next.front()))) continue;
    // Stops instead of skipping: a small old entry must not outlive a newer one that did not fit.
    if (next.size() >= historyMaxItems || total + cost(old) > historyMaxCost) break;
    total += cost(old);
    next.push_back(std::move(old));
  }
  items_ = std::move(next);
}

void clipLog::prune(const desktopSettings& s, clock::time_point now) {
  std::erase_if(items_, [&](const historyItem& h) { return !valid(h, s, now); });
}

std::string historyTitle(const clip& x) {
  switch (x.kind) {
    case clipText:
      return oneLine(std::string_view(x.data).substr(0, titleBytes));
    case clipImage:
      return fmt::sprintf("%s · %s", tr("图片"), sizeText(static_cast<std::int64_t>(x.data.size())));
    default:
      if (!x.paths.empty()) return baseName(x.paths.front());
      return tr("%d 项", x.count);
  }
}

}  // namespace ferrow
