/*
 * Keeps unfinished transfers in marked staging folders and moves finished items into place without
 * replacing anything. Creating a staging folder also writes an owner marker inside it and a record
 * elsewhere that holds its path; the cleanup stored in stagingDir removes the folder, then the
 * record. What a killed process leaves behind is found through the records by recoverStaging,
 * which must also run first for new folders to be recorded at all. placeItem tries numbered names
 * through moveExclusive until one is free.
 */
#include "files/staging/staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "base/crypto.h"
#include "base/files.h"
#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// A record holds a path; nothing longer is one of ours.
constexpr std::size_t recordMax = 8192;
constexpr int createAttempts = 16;

error sysError(std::string_view what, const fs::path& p, int errnum) {
  return error::sys(std::string(what) + " " + p.string() + ": " + std::strerror(errnum), errnum);
}

// Creates path exclusively (0600, no links followed) holding exactly bytes.
result<void> writeNew(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes an existing name an error, even a dangling link, so nothing already there is
  // written to.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sysError("create", path, errno);
  int errnum = 0;
  while (!bytes.empty() && errnum == 0) {
    // A write may take only part of the bytes; the loop goes on with the rest and repeats after an
    // interruption.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (errno != EINTR)
      errnum = errno;
  }
  // close can report a write error that was held back until now. An earlier error is kept, and
  // EINTR does not count as a failure.
  if (::close(fd) != 0 && errno != EINTR && errnum == 0) errnum = errno;
  if (errnum == 0) return {};
  ::unlink(path.c_str());
  return sysError("write", path, errnum);
}

// A small regular file's content, without following a link; nullopt when unreadable, too long or
// anything else. Owner markers lie in folders others may write to: a FIFO put there must not keep
// the start waiting, so the open does not block.
std::optional<std::string> readSmall(const fs::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file tested is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Content of exactly limit bytes passes; one more gives nullopt, not a shortened text.
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool removeTree(const fs::path& p) {
  std::error_code ec;
  // A path that is already gone is no error for remove_all, so it counts as removed.
  fs::remove_all(p, ec);
  return !ec;
}

std::string lowerHex(const void* data, std::size_t n) {
  std::string s = hexUpper(data, n);
  // The cast matters because tolower is undefined for negative char values.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool present(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as a taken name.
  return ::lstat(p.c_str(), &st) == 0;
}

class systemCalls final : public renameCalls {
 public:
  int renameNoReplace(const char* src, const char* dst) const override {
    return ::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0 ? 0 : errno;
  }
  int link(const char* src, const char* dst) const override { return ::link(src, dst) == 0 ? 0 : errno; }
};

}  // namespace

void recoverStaging(partialRecords& records, const fs::path& configFolder) {
  // Set even if the folder cannot be made: trackPartial then tries to write a record there and
  // reports the failure.
  records.folder = configFolder / partialFolderName;
  if (!makeFolders(records.folder)) return;
  std::error_code ec;
  for (auto it = fs::directory_iterator(records.folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path record = it->path();
    const std::string token = record.filename().string();
    struct stat st {};
    // A token is tokenSize bytes in hex, hence twice as many characters; entries of another length
    // or type are left alone.
    if (token.size() != 2 * tokenSize || ::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto content = readSmall(record, recordMax);
    if (!content) continue;
    fs::path staging(*content);
    if (content->empty() || (*content)[0] != '/' || staging.filename().string().rfind(stagingPrefix, 0) != 0)
      continue;
    if (::lstat(staging.c_str(), &st) != 0) {
      // The folder is known to be gone only on ENOENT. After other errors the record stays.
      if (errno == ENOENT) ::unlink(record.c_str());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    auto marker = readSmall(staging / ownerMarker, 2 * tokenSize);
    // The folder must carry the record's own token, so a record alone cannot cause an unrelated
    // folder to be deleted.
    if (!marker || *marker != token) continue;
    if (removeTree(staging)) ::unlink(record.c_str());
  }
}

result<std::function<void()>> trackPartial(const partialRecords& records, const fs::path& staging) {
  // Without a records folder the staging folder gets neither marker nor record, and only this
  // cleanup removes it.
  if (records.folder.empty()) return std::function<void()>([staging] { removeTree(staging); });
  unsigned char raw[tokenSize];
  try {
    secureRandom(raw, sizeof raw);
  } catch (const abortError& e) {
    removeTree(staging);
    return e.err();
  }
  std::string token = lowerHex(raw, sizeof raw);
  // The marker first: a record never names a folder without it.
  if (auto r = writeNew(staging / ownerMarker, token); !r) {
    // Every failure in this function removes the staging folder, so the caller has nothing to
    // undo.
    removeTree(staging);
    return r.err();
  }
  fs::path record = records.folder / token;
  if (auto r = writeNew(record, staging.string()); !r) {
    removeTree(staging);
    return r.err();
  }
  // Both paths are captured by value, so the cleanup does not depend on records staying alive.
  return std::function<void()>([staging, record] {
    if (removeTree(staging)) ::unlink(record.c_str());
  });
}

result<stagingDir> stagingDir::create(const partialRecords& records, const fs::path& dest) {
  for (int attempt = 0; attempt < createAttempts; ++attempt) {
    uint64_t r = 0;
    try {
      secureRandom(&r, sizeof r);
    } catch (const abortError& e) {
      return e.err();
    }
    fs::path p = dest / (std::string(stagingPrefix) + std::to_string(r));
    if (::mkdir(p.c_str(), 0700) != 0) {
      // mkdir fails on a taken name, so a collision draws a new number; other errors would only
      // repeat and end the attempts.
      if (errno == EEXIST) continue;
      return sysError("create", p, errno);
    }
    auto cleanup = trackPartial(records, p);
    if (!cleanup) return cleanup.err();
    return stagingDir(std::move(p), std::move(*cleanup));
  }
  return sysError("create", dest / stagingPrefix, EEXIST);
}

// The source's cleanup is set to null explicitly, as a moved-from std::function may still hold its
// target and would delete the folder the new object owns.
stagingDir::stagingDir(stagingDir&& o) noexcept
    : path_(std::move(o.path_)), cleanup_(std::exchange(o.cleanup_, nullptr)) {}

stagingDir::~stagingDir() {
  remove();
}

void stagingDir::remove() {
  // The cleanup is taken out before it runs, so a second call, or the destructor after remove,
  // does nothing.
  if (auto f = std::exchange(cleanup_, nullptr)) f();
}

error cannotWrite() {
  return error{tr("不能写入目标目录"), {}, {}};
}

moveOutcome moveExclusive(const fs::path& src, const fs::path& dst) {
  return moveExclusive(src, dst, systemCalls{});
}

moveOutcome moveExclusive(const fs::path& src, const fs::path& dst, const renameCalls& calls) {
  int r = calls.renameNoReplace(src.c_str(), dst.c_str());
  if (r == 0) return moveOutcome::moved;
  if (r == EEXIST) return moveOutcome::exists;
  // Other errors skip the link attempt and go to the final test.
  if (r == EINVAL || r == ENOSYS || r == EOPNOTSUPP) {
    // The file system does not know the flag (NFS, FUSE, 9p). A hard link is just as exclusive
    // for a file; a folder cannot be linked, and a plain rename could replace what appears meanwhile.
    struct stat st {};
    if (::lstat(src.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // link fails if dst exists, which gives the same guarantee as the flag. Both names lead to
      // the file until the source is unlinked.
      int l = calls.link(src.c_str(), dst.c_str());
      if (l == 0) {
        ::unlink(src.c_str());
        return moveOutcome::moved;
      }
      if (l == EEXIST) return moveOutcome::exists;
    }
  }
  // A taken name lets placeItem try the next number; otherwise another name would not help. A
  // folder on a file system without the flag ends here too, even if dst is free.
  return present(dst) ? moveOutcome::exists : moveOutcome::cannotWrite;
}

std::string numberedName(std::string_view name, bool folder, int k) {
  if (k == 0) return std::string(name);
  std::string_view stem = name, ext;
  if (!folder) {
    auto dot = name.rfind('.');
    // With k = 1, "a.tar.gz" becomes "a.tar (1).gz". A leading dot starts no extension, so
    // ".profile" becomes ".profile (1)", and a folder "v1.2" becomes "v1.2 (1)".
    if (dot != std::string_view::npos && dot != 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  return std::string(stem) + " (" + std::to_string(k) + ")" + std::string(ext);
}

result<fs::path> placeItem(const fs::path& from, const fs::path& dest, std::string_view name, bool folder) {
  // k = 0 tries the plain name first. Each move is itself the test for a free name, so nothing can
  // take the name between a check and the move.
  for (int k = 0; k < placeAttempts; ++k) {
    fs::path target = dest / numberedName(name, folder, k);
    switch (moveExclusive(from, target)) {
      case moveOutcome::moved:
        return target;
      case moveOutcome::exists:
        continue;
      case moveOutcome::cannotWrite:
        return cannotWrite();
    }
  }
  // Reached when all placeAttempts names were taken; the item is then still at from.
  return error{"collision", std::make_error_code(std::errc::file_exists), {}};
}

}  // namespace ferrow
