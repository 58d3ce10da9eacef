/*
 * Turns the chosen paths into one flat list of entries with a byte total, or into an error that
 * discards the whole list. listItems normalises and vets each top-level path, then hands it to a
 * walker that recurses depth first. All paths append to the same result, so the entry limit covers
 * the parcel as a whole.
 */
#include "files/parcels/items.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

error sysError(const std::string& path, int errnum) {
  return error::sys(path + ": " + std::strerror(errnum), errnum);
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

struct walker {
  parcelItems out;

  // Walks path (whose relative name is rel) and everything inside it.
  result<void> walk(const std::string& path, const std::string& rel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return sysError(path, errno);
    // lstat does not follow links, so a link is neither folder nor regular file and fails here.
    // The count is tested before adding: entry 50,000 passes, the next one fails.
    if (out.entries.size() >= parcelItemsMax || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
      return error{tr("含符号链接或超过 5 万项"), std::make_error_code(std::errc::invalid_argument), {}};
    if (rel == ".qm-owner" || rel.find_first_of("\\:*?\"<>|") != std::string::npos)
      return error{tr("文件名与 Windows 不兼容"), std::make_error_code(std::errc::invalid_argument), {}};
    std::string wire = rel;
    std::replace(wire.begin(), wire.end(), '/', '\\');
    if (!S_ISDIR(st.st_mode)) {
      out.entries.push_back({path, wire, st.st_size});
      out.total += st.st_size;
      return {};
    }
    out.entries.push_back({path, wire, -1});
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return sysError(path, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; errno tells them apart, so it is zeroed
    // before each call.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    int readErr = errno;
    ::closedir(dir);
    if (readErr != 0) return sysError(path, readErr);
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      if (auto r = walk(path + "/" + n, rel + "/" + n); !r) return r;
    return {};
  }
};

}  // namespace

result<parcelItems> listItems(const std::vector<std::string>& paths) {
  walker w;
  std::set<std::string> seen;
  for (const auto& raw : paths) {
    fs::path p = fs::path(raw).lexically_normal();
    std::string s = p.string();
    // Normalising "/a/b/" keeps the trailing slash, which would leave filename() empty.
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    p = s;
    std::string base = p.filename().string();
    // Names are compared in lower case across all paths, so /x/A.txt and /y/a.txt clash.
    if (!p.is_absolute() || base.empty() || base == "." || p == p.parent_path() ||
        !seen.insert(lower(base)).second)
      return error{tr("无效或同名项目"), std::make_error_code(std::errc::invalid_argument), {}};
    if (auto r = w.walk(s, base); !r) return r.err();
  }
  return std::move(w.out);
}

}  // namespace ferrow
