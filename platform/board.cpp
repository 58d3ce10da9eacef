#include "platform/board.h"

#include <algorithm>
#include <cctype>

#include "platform/desktop.h"
#include "platform/filelist.h"

namespace ferrow {
namespace {

// Protocol targets every X11 owner answers; they say nothing about the content.
constexpr std::string_view protocolTargets[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == '\0'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool board::offered(std::string_view target) const {
  return std::find(targets_.begin(), targets_.end(), target) != targets_.end();
}

const readResult& board::read(const std::string& target) {
  auto it = reads_.find(target);
  if (it != reads_.end()) return it->second;
  readResult r;
  if (!stalled_ && offered(target)) r = source_.read(target, maxPasteboardData);
  if (r.state == readResult::timedOut || r.state == readResult::cancelled) stalled_ = true;
  return reads_.emplace(target, std::move(r)).first->second;
}

void board::load() {
  loaded_ = true;
  auto offeredTargets = source_.targets();
  if (!offeredTargets) {
    stalled_ = true;
    return;
  }
  for (auto& t : *offeredTargets)
    if (std::find(std::begin(protocolTargets), std::end(protocolTargets), t) == std::end(protocolTargets) &&
        !offered(t))
      targets_.push_back(std::move(t));

  // Targets that a contract type stands for; the others are listed under their own names.
  std::vector<std::string_view> used(std::begin(textTargets), std::end(textTargets));
  used.insert(used.end(), {"image/png", gnomeFilesTarget, kdeCutTarget});
  used.insert(used.end(), std::begin(passwordHintTargets), std::end(passwordHintTargets));

  for (const char* t : textTargets)
    if (offered(t)) {
      textTarget_ = t;
      types_.emplace_back(textType);
      break;
    }

  if (offered("image/png")) types_.emplace_back(pngType);
  for (const auto& t : targets_)
    if (t.starts_with("image/") && t != "image/png" && codec_.decodes && codec_.decodes(t) &&
        (imageTarget_.empty() || t == "image/tiff"))
      imageTarget_ = t;
  if (!imageTarget_.empty()) {
    types_.emplace_back(tiffType);
    used.push_back(imageTarget_);
  }

  // A file manager's copy. A bare text/uri-list also comes from browsers and Qt programs copying
  // web links: it counts as files only when it lists local files.
  bool files = offered(gnomeFilesTarget) || (offered(uriListTarget) && offered(kdeCutTarget)) ||
               (offered(uriListTarget) && !parseURIList(read(uriListTarget).bytes).empty());
  if (files) {
    types_.emplace_back(fileURLType);
    types_.emplace_back(filenamesType);
    used.push_back(uriListTarget);
  }

  // KeePassXC and KDE mark secrets with "secret". A hint the owner did not let us read counts as a
  // secret: a password sent by mistake cannot be called back. So does an empty one: mutter's
  // XWayland bridge lists a Wayland copy's hint but hands over none of its bytes.
  bool secret = false;
  for (const char* hint : passwordHintTargets)
    if (offered(hint)) {
      const auto& r = read(hint);
      auto value = trimmed(r.bytes);
      secret = secret || r.state != readResult::ok || value.empty() || value == "secret";
    }
  if (secret) types_.emplace_back(concealedType);

  for (const auto& t : targets_)
    if (std::find(used.begin(), used.end(), t) == used.end() &&
        std::find(types_.begin(), types_.end(), t) == types_.end())
      types_.push_back(t);
}

const std::vector<std::string>& board::types() {
  if (!loaded_) load();
  return types_;
}

std::string board::data(std::string_view type) {
  const auto& ts = types();
  if (std::find(ts.begin(), ts.end(), type) == ts.end()) return {};
  if (type == textType) return read(textTarget_).bytes;
  if (type == pngType) return read("image/png").bytes;
  if (type == tiffType) {
    const auto& r = read(imageTarget_);
    return r.bytes.empty() ? std::string() : codec_.toPNG(r.bytes);
  }
  if (type == fileURLType || type == filenamesType) return {};
  return read(std::string(type)).bytes;
}

std::vector<std::string> board::fileURLs() {
  const auto& ts = types();
  if (std::find(ts.begin(), ts.end(), fileURLType) == ts.end()) return {};
  if (offered(uriListTarget)) {
    auto paths = parseURIList(read(uriListTarget).bytes);
    if (!paths.empty()) return paths;
  }
  return parseGnomeCopiedFiles(read(gnomeFilesTarget).bytes);
}

}  // namespace ferrow
