#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"

namespace ferrow {

namespace {
error sysError(std::string_view what, const std::filesystem::path& p, int errnum) {
  return error::sys(std::string(what) + " " + p.string() + ": " + std::strerror(errnum), errnum);
}

int closeFd(int fd) {
  // On Linux the descriptor is released even when close reports EINTR; never retry it.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int writeFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Opens a fresh temporary file beside the target; retries the rare name clash.
int createTemp(const std::filesystem::path& folder, std::filesystem::path& tmp, int& errnum) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char r[8];
    try {
      secureRandom(r, sizeof r);
    } catch (const abortError&) {
      errnum = EIO;
      return -1;
    }
    tmp = folder / (std::string(desktopTempPrefix) + hexUpper(r, sizeof r));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) {
      errnum = errno;
      return -1;
    }
  }
  errnum = EEXIST;
  return -1;
}
}  // namespace

result<std::filesystem::path> throughLinks(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hop = 0; hop <= linkHopsMax; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return sysError("readlink", p, errno);
    if (static_cast<std::size_t>(n) == target.size()) return sysError("readlink", p, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(target);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return sysError("readlink", path, ELOOP);
}

result<void> desktopWrite(const std::filesystem::path& given, std::string_view bytes) {
  // Replacing a link by a regular file would silently cut the user's link to the real file.
  auto resolved = throughLinks(given);
  if (!resolved) return resolved.err();
  const std::filesystem::path& path = *resolved;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path tmp;
  int errnum = 0;
  int fd = createTemp(folder, tmp, errnum);
  if (fd < 0) return sysError("create", folder / desktopTempPrefix, errnum);

  // The umask may only narrow the mode; fchmod makes it exactly owner read/write.
  const char* step = "chmod";
  errnum = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (errnum == 0) step = "write", errnum = writeFd(fd, bytes);
  // Synced before the rename so a crash leaves either the old file or the complete new one.
  if (errnum == 0) step = "sync", errnum = ::fsync(fd) == 0 ? 0 : errno;
  int closeErr = closeFd(fd);
  if (errnum == 0) step = "close", errnum = closeErr;
  if (errnum != 0) {
    ::unlink(tmp.c_str());
    return sysError(step, tmp, errnum);
  }

  int renameErr = ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  // Normally gone after the rename; after a failed rename this removes it.
  ::unlink(tmp.c_str());
  if (renameErr != 0) return sysError("rename", path, renameErr);

  // Make the rename itself durable; failing here changes nothing about the result.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    closeFd(dir);
  }
  return {};
}

result<void> makeFolders(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) {
      // The umask may narrow the mode; the folder is exactly owner-only.
      if (::chmod(at.c_str(), 0700) != 0) return sysError("chmod", at, errno);
      continue;
    }
    int e = errno;
    if (std::error_code ec; std::filesystem::is_directory(at, ec)) continue;
    return sysError("mkdir", at, e == EEXIST ? ENOTDIR : e);
  }
  return {};
}

result<std::string> readFile(const std::filesystem::path& given, std::size_t limit) {
  auto resolved = throughLinks(given);
  if (!resolved) return resolved.err();
  const std::filesystem::path& path = *resolved;
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer, forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return sysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    closeFd(fd);
    return sysError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    closeFd(fd);
    return sysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : ESPIPE);
  }
  auto size = static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (size > limit) {
    closeFd(fd);
    return sysError("read", path, EFBIG);
  }

  // The size is only a hint (the file may grow or shrink; /proc files report 0): read the expected
  // bytes straight into place, then until end of file, never past the limit.
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  char more[16 * 1024];
  for (;;) {
    bool inPlace = got < out.size();
    ssize_t n = inPlace ? ::read(fd, out.data() + got, out.size() - got) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      closeFd(fd);
      return sysError("read", path, e);
    }
    if (n == 0) break;
    auto count = static_cast<std::size_t>(n);
    if (!inPlace) {
      if (count > limit - got) {
        closeFd(fd);
        return sysError("read", path, EFBIG);
      }
      out.append(more, count);
    }
    got += count;
  }
  out.resize(got);
  closeFd(fd);
  return out;
}

}  // namespace ferrow
