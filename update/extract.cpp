/*
 * Unpacks a release zip into a destination folder, one entry at a time, and takes back what it
 * wrote once anything is refused. extract opens the archive and the folder, puts each entry
 * through the type, name, size and platform checks, and lets unpackEntry write it before looking
 * at the next, so earlier entries are already on disk when a later one fails. The written object
 * carries the root descriptor and the list of created paths through parentOf and unpackEntry, and
 * its undo works from that list. A byte budget shrinks from entry to entry, and the first bytes of
 * each file are kept until the end, when the platform's required files are checked.
 */
#include "update/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "update/client.h"

namespace ferrow {

namespace {
struct allowedName {
  std::string_view name;
  unsigned mode;
};

constexpr std::array<allowedName, 5> linuxNames{{
    {"Ferrow/Ferrow", 0700},
    {"Ferrow/FerrowNetwork", 0700},
    {"Ferrow/QuickStart.html", 0600},
    {"Ferrow/使用说明.txt", 0600},
    {"Ferrow/NetworkNotices.txt", 0600},
}};
constexpr std::array<allowedName, 6> windowsNames{{
    {"Ferrow.exe", 0600},
    {"FerrowNetwork.exe", 0600},
    {"FerrowUpdate.exe", 0600},
    {"QuickStart.html", 0600},
    {"使用说明.txt", 0600},
    {"NetworkNotices.txt", 0600},
}};
// The closing slash is part of the prefix, so a sibling such as "Ferrow.app/ContentsX" does not
// match it.
constexpr std::string_view bundle = "Ferrow.app/Contents/";

// The files each platform's package must hold, and the bytes they must begin with.
struct required {
  std::string_view name;
  std::string_view magic;
};
// The literals are split after "\x7f" because E is itself a hex digit and would otherwise be read
// as part of the escape.
constexpr std::array<required, 2> linuxRequired{{{"Ferrow/Ferrow",
                                                  "\x7f"
                                                  "ELF"},
                                                 {"Ferrow/FerrowNetwork",
                                                  "\x7f"
                                                  "ELF"}}};
constexpr std::array<required, 3> windowsRequired{
    {{"Ferrow.exe", "MZ"}, {"FerrowNetwork.exe", "MZ"}, {"FerrowUpdate.exe", "MZ"}}};
constexpr std::array<required, 3> macosRequired{{{"Ferrow.app/Contents/Info.plist", ""},
                                                 {"Ferrow.app/Contents/MacOS/Ferrow", ""},
                                                 {"Ferrow.app/Contents/MacOS/FerrowNetwork", ""}}};

// Splits at every slash and keeps empty parts: "a//b" gives "a", "", "b", and an empty name gives
// one empty part, so back() on the result is always valid. The views point into name, which must
// outlive them.
std::vector<std::string_view> parts(std::string_view name) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    std::size_t slash = name.find('/', from);
    out.push_back(name.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) return out;
    from = slash + 1;
  }
}

// A local relative path in clean form: not empty, not absolute, no "\" or ":", and no empty,
// "." or ".." part (so nothing climbs out and there is no trailing "/").
bool cleanLocalName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find_first_of("\\:") != std::string_view::npos)
    return false;
  for (auto p : parts(name))
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

// Names that some file systems silently change: parts ending in a dot or a space.
bool plainParts(std::string_view name) {
  // back() needs a non-empty part, so this may run only on names that cleanLocalName has accepted.
  for (auto p : parts(name))
    if (p.back() == '.' || p.back() == ' ') return false;
  return true;
}

// The name with letter case folded, to find names that differ only in case.
std::string folded(std::string_view name) {
  utf8proc_uint8_t* out = nullptr;
  // The library allocates the result, which is why it is released with free below. A negative
  // count means failure, and the name is then folded bytewise instead.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                    static_cast<utf8proc_ssize_t>(name.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  std::string s;
  if (n >= 0) {
    s.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  } else {
    s = asciiLower(name);  // not UTF-8: the bytes, with ASCII folded
  }
  std::free(out);
  return s;
}

// Regular files only: no directory entry, link, device, pipe or socket. Unix creators say so in
// the upper half of the external attributes; DOS-like ones only mark directories.
bool regularEntry(zip_t* za, zip_uint64_t i, std::string_view name) {
  if (name.empty() || name.back() == '/') return false;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    // The upper 16 bits hold the Unix file mode. A link stored as 0120777 masks to 0120000, which
    // is not S_IFREG (0100000), and is refused; a mode without any type bits is accepted.
    unsigned type = (attr >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG;
  }
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_VFAT || opsys == ZIP_OPSYS_WINDOWS_NTFS)
    return (attr & 0x10) == 0;
  return true;
}

// What the unpacking wrote, in order, removed again when the archive is refused.
class written {
 public:
  // Takes over the descriptor and closes it at the end, so copying is disabled to prevent a second
  // close. Destruction does not remove files; that takes a call to undo.
  explicit written(int root) : root_(root) {}
  ~written() {
    if (root_ >= 0) ::close(root_);
  }
  written(const written&) = delete;
  written& operator=(const written&) = delete;

  int root() const { return root_; }
  // Paths are relative to the root and are added only after their creation succeeded, so undo
  // leaves alone what was there before.
  void add(std::string path, bool folder) { items_.push_back({std::move(path), folder}); }
  void undo() {
    // Newest first, because a folder can be removed only when empty: "Ferrow/Ferrow" has to go
    // before "Ferrow".
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
      ::unlinkat(root_, it->path.c_str(), it->folder ? AT_REMOVEDIR : 0);
    items_.clear();
  }

 private:
  struct item {
    std::string path;
    bool folder;
  };
  int root_;
  std::vector<item> items_;
};

// The error number is passed in because callers close descriptors first, which may change errno.
error sysError(std::string_view what, std::string_view name, int errnum) {
  return error::sys(std::string(what) + " " + std::string(name) + ": " + std::strerror(errnum), errnum);
}

// Opens the folder that will hold name, creating missing folders (0700) inside the root. Each
// step refuses a link, so nothing resolves outside the root.
result<int> parentOf(written& w, std::string_view name) {
  // A duplicate, so the loop can close each level as it goes down without closing the root. A name
  // without folders, such as "Ferrow.exe", gets this duplicate back, and the caller closes it in
  // either case.
  int dir = ::dup(w.root());
  if (dir < 0) return sysError("open", name, errno);
  auto ps = parts(name);
  std::string at;
  // Stops before the last part, which is the file itself.
  for (std::size_t k = 0; k + 1 < ps.size(); ++k) {
    std::string part(ps[k]);
    at += (at.empty() ? "" : "/") + part;
    // A folder made for an earlier entry gives EEXIST and is reused; it is not recorded again, so
    // undo meets it once.
    if (::mkdirat(dir, part.c_str(), 0700) == 0)
      w.add(at, true);
    else if (errno != EEXIST) {
      int e = errno;
      ::close(dir);
      return sysError("create", at, e);
    }
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    ::close(dir);
    if (next < 0) return sysError("open", at, e);
    dir = next;
  }
  return dir;
}

struct zipHandle {
  zip_t* za = nullptr;
  ~zipHandle() {
    if (za) zip_discard(za);
  }
};

// Writes one entry's data, at most budget bytes; the first bytes are kept for the checks after.
result<void> unpackEntry(zip_t* za, zip_uint64_t i, const zip_stat_t& st, written& w, std::string_view name,
                         unsigned mode, uint64_t& budget, std::string& head) {
  auto parent = parentOf(w, name);
  if (!parent) return parent.err();
  std::string leaf(parts(name).back());
  // O_EXCL makes creation fail if the path exists, so no entry writes over a file already there.
  int fd = ::openat(*parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  int e = errno;
  ::close(*parent);
  if (fd < 0) return sysError("create", name, e);
  // Recorded before any data is written, so a half-written file is also removed by undo.
  w.add(std::string(name), false);
  // The umask may have narrowed the mode; the list gives it exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  zip_file_t* zf = ok ? zip_fopen_index(za, i, 0) : nullptr;
  uint64_t got = 0;
  ok = zf != nullptr;
  std::array<char, 65536> buf;
  while (ok) {
    // Allows one byte more than the budget, so an overrun shows up: with a budget of 10 and 10
    // bytes read, room is 1, and one more byte makes got 11 and fails the entry. got never exceeds
    // budget when the loop continues, so room is at least 1.
    uint64_t room = budget + 1 - got;
    zip_int64_t n = zip_fread(zf, buf.data(), std::min<uint64_t>(buf.size(), room));
    if (n == 0) break;
    if (n < 0) {
      ok = false;  // also a checksum error at the end of the entry
      break;
    }
    auto size = static_cast<std::size_t>(n);
    // Four bytes cover the longest magic, and appending gathers them even if the first read is
    // shorter.
    if (head.size() < 4) head.append(buf.data(), std::min<std::size_t>(size, 4 - head.size()));
    // write may take only part of the buffer, so it is repeated from where it stopped.
    for (std::size_t done = 0; ok && done < size;) {
      ssize_t k = ::write(fd, buf.data() + done, size - done);
      if (k < 0 && errno == EINTR) continue;
      ok = k > 0;
      if (ok) done += static_cast<std::size_t>(k);
    }
    got += static_cast<uint64_t>(n);
    if (got > budget) ok = false;
  }
  if (zf && zip_fclose(zf) != 0) ok = false;
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  // The entry must yield exactly its declared size; fewer bytes are refused as well as more.
  if (!ok || got != st.size) return validationError();
  budget -= got;
  return {};
}
}  // namespace

std::optional<unsigned> allowedEntry(std::string_view platform, std::string_view name) {
  // A generic lambda, since the two lists are arrays of different sizes. The whole name has to
  // match, letter case included.
  auto find = [name](const auto& list) -> std::optional<unsigned> {
    for (const auto& a : list)
      if (a.name == name) return a.mode;
    return std::nullopt;
  };
  if (platform == "linux") return find(linuxNames);
  if (platform == "windows") return find(windowsNames);
  if (platform != "macos") return std::nullopt;
  if (name == "QuickStart.html" || name == "使用说明.txt") return 0600u;
  // macOS has no fixed list for the bundle: whatever lies below Contents is allowed, with 0600
  // unless it is one of the two programs named below.
  if (!name.starts_with(bundle) || name.size() == bundle.size()) return std::nullopt;
  std::string_view inside = name.substr(bundle.size());
  return inside == "MacOS/Ferrow" || inside == "MacOS/FerrowNetwork" ? 0700u : 0600u;
}

std::string_view appEntry(std::string_view platform) {
  if (platform == "macos") return "Ferrow.app";
  if (platform == "windows") return "Ferrow.exe";
  return "Ferrow/Ferrow";
}

result<void> extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::string_view platform) {
  int zerr = 0;
  zipHandle z{zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr)};
  // The reader itself refuses two entries of one name.
  if (!z.za && zerr == ZIP_ER_EXISTS) return validationError();
  if (!z.za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    // The message is copied before zip_error_fini, which may free the text it points to.
    std::string text = std::string("open ") + archive.string() + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return error{std::move(text), {}, {}};
  }
  zip_int64_t count = zip_get_num_entries(z.za, 0);
  if (count < 0 || static_cast<uint64_t>(count) > archiveEntriesMax) return validationError();

  int root = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return sysError("open", destination.string(), errno);
  written w(root);
  uint64_t budget = archiveBytesMax;
  std::set<std::string> seen;
  std::map<std::string, std::string, std::less<>> heads;
  // Every failure after w exists must return through here, as w's destructor leaves the files in
  // place.
  auto refuse = [&w](error e) -> result<void> {
    w.undo();
    return e;
  };

  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag returns the name's bytes as stored, without conversion. Name and size are used
    // only if the library marks both as valid.
    if (zip_stat_index(z.za, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      return refuse(validationError());
    std::string_view name = st.name;
    // The order matters: plainParts relies on cleanLocalName having passed. The declared size is
    // compared with the remaining budget before anything is written for this entry.
    if (!regularEntry(z.za, i, name) || !cleanLocalName(name) || !seen.insert(folded(name)).second ||
        st.size > budget || !plainParts(name))
      return refuse(validationError());
    auto mode = allowedEntry(platform, name);
    if (!mode) return refuse(validationError());
    std::string head;
    if (auto done = unpackEntry(z.za, i, st, w, name, *mode, budget, head); !done) return refuse(done.err());
    heads.emplace(name, std::move(head));
  }

  // Runs after the loop because entries may come in any order.
  auto check = [&heads](const auto& list) {
    for (const auto& r : list) {
      auto it = heads.find(r.name);
      if (it == heads.end() || !it->second.starts_with(r.magic)) return false;
    }
    return true;
  };
  if (platform == "linux" && !check(linuxRequired)) return refuse(validationError());
  if (platform == "windows" && !check(windowsRequired)) return refuse(validationError());
  if (platform == "macos" && !check(macosRequired)) return refuse(incompleteAppError());
  // An unknown platform already fails at its first entry in allowedEntry; this covers an archive
  // with no entries.
  if (platform != "linux" && platform != "windows" && platform != "macos") return refuse(validationError());
  return {};
}

}  // namespace ferrow
