/*
 * Turns the offered top-level paths into one flat list of entries, or into the first refusal or
 * system error met. The entry function cleans each path, rejects invalid or repeated names, and
 * hands the rest to a recursive walker that appends to one shared index, parents before children.
 * An error at any depth unwinds the walk and drops the entries collected so far. Refusals that
 * name their item carry a category of their own, by which callers recognise them.
 */
#include "files/stream/index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "core/locale.h"
#include "files/staging/staging.h"
#include "files/stream/pipeline.h"

namespace ferrow {
namespace {

error refused(indexRefusal r) {
  return error{tr(refusalText(r)), std::make_error_code(std::errc::invalid_argument), {}};
}

// Lower case by Unicode rules, so "Notes" and "notes" (or "É" and "é") collide.
std::string lower(std::string_view s) {
  std::string out;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size()); left > 0;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // not UTF-8: the byte as it is
      // Decoding resumes at the next byte, so one bad byte does not stop the rest from being
      // lowered.
      out.push_back(static_cast<char>(*p));
      ++p, --left;
      continue;
    }
    // Four bytes hold the longest UTF-8 encoding of a code point.
    utf8proc_uint8_t buf[4];
    out.append(reinterpret_cast<char*>(buf),
               static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(cp), buf)));
    p += n, left -= n;
  }
  return out;
}

// The category of refusals that name their item, so that callers can tell them from the walk's
// system errors, whose texts are not for the user.
class namedRefusals final : public std::error_category {
 public:
  const char* name() const noexcept override { return "index refusal"; }
  std::string message(int) const override { return "item refused"; }
};

// Error categories compare by address, so lineBreakName and namedRefusal must use this one object.
const namedRefusals namedCategory;

// A line break in a name would end the receiver's session; the user learns which file it is, the
// break shown as an escape so the message stays on one line.
error lineBreakName(std::string_view rel) {
  std::string shown;
  for (char ch : rel) shown += ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : std::string(1, ch);
  return error{tr(refusalText(indexRefusal::lineBreak), shown), {1, namedCategory}, {}};
}

// Takes the path while it is still "/"-separated, so a backslash found here belongs to a name. The
// marker is compared with the whole path and so matches only a top-level item.
bool windowsIncompatible(std::string_view rel) {
  return rel == ownerMarker || rel.find_first_of("\\:*?\"<>|") != std::string_view::npos;
}

struct walker {
  fileIndex& idx;

  result<void> visit(const std::string& src, const std::string& rel) {
    struct stat st {};
    // lstat reports a link as a link, which the type check below then refuses instead of following
    // it.
    if (::lstat(src.c_str(), &st) != 0) return fileError("stat", src, errno);
    // Tested before adding, so exactly indexEntriesMax entries fit and the next is refused.
    if (idx.entries.size() >= indexEntriesMax || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
      return refused(indexRefusal::specialOrTooMany);
    if (windowsIncompatible(rel)) return refused(indexRefusal::windowsName);
    if (rel.find_first_of("\n\r") != std::string::npos) return lineBreakName(rel);
    std::string wire = rel;
    std::replace(wire.begin(), wire.end(), '/', '\\');
    if (S_ISREG(st.st_mode)) {
      idx.entries.push_back({src, std::move(wire), static_cast<int64_t>(st.st_size), st.st_dev, st.st_ino});
      idx.total += static_cast<int64_t>(st.st_size);
      return {};
    }
    idx.entries.push_back({src, std::move(wire), -1});
    DIR* d = ::opendir(src.c_str());
    if (!d) return fileError("open", src, errno);
    // Names are collected and the folder closed before descending, so the walk holds one open
    // folder at a time however deep it goes.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return fileError("read", src, err);
    // Byte order, since readdir gives none: "B.txt" comes before "a".
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      if (auto r = visit(src + "/" + n, rel + "/" + n); !r) return r;
    return {};
  }
};

}  // namespace

const char* refusalText(indexRefusal r) {
  switch (r) {
    case indexRefusal::badOrRepeated:
      return N_("无效或同名项目");
    case indexRefusal::specialOrTooMany:
      return N_("含符号链接或超过 5 万项");
    case indexRefusal::windowsName:
      return N_("文件名与 Windows 不兼容");
    case indexRefusal::lineBreak:
      return N_("文件名含换行符，无法发送：%s");
  }
  return "";
}

bool namedRefusal(const error& e) {
  return e.code.category() == namedCategory;
}

result<fileIndex> index(const std::vector<std::string>& paths) {
  fileIndex idx;
  std::set<std::string> seen;
  walker w{idx};
  for (const auto& p : paths) {
    std::filesystem::path clean = std::filesystem::path(p).lexically_normal();
    // "/d/notes.txt/." normalises to "/d/notes.txt/", which has no file name until the trailing
    // slash is dropped. The root has no relative part and is left for the check below.
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    std::string base = clean.filename().string();
    // The insertion comes last, so only names that passed the other checks are remembered.
    if (!clean.is_absolute() || base.empty() || base == "." || base == "/" || clean == clean.parent_path() ||
        !seen.insert(lower(base)).second)
      return refused(indexRefusal::badOrRepeated);
    if (auto r = w.visit(clean.string(), base); !r) return r.err();
  }
  return idx;
}

}  // namespace ferrow
