#include "app/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "core/locale.h"

namespace ferrow {

result<std::filesystem::path> configPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return error{"HOME", {ENOENT, std::generic_category()}, {}};
    base = std::filesystem::path(home) / ".config";
  }
  return base / "Quelmo";
}

result<std::filesystem::path> configFolder() {
  auto path = configPath();
  if (!path) return path;
  return makeFolder(*path);
}

result<std::filesystem::path> makeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat st {};
  // A file in its place reads as "exists" to create_directories.
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return error::wrap(folder.string(), error::sys("", ENOTDIR));
  if (ec) return error::wrap(folder.string(), error{ec.message(), ec, {}});
  if (::stat(folder.c_str(), &st) != 0) return error::wrap(folder.string(), error::sys("stat", errno));
  // Another user's folder: its files are not ours to read, and root would make ours theirs.
  if (st.st_uid != ::geteuid()) return error::wrap(folder.string(), error{tr("属于另一个用户"), {}, {}});
  if (::chmod(folder.c_str(), 0700) != 0) return error::wrap(folder.string(), error::sys("chmod", errno));
  return folder;
}

result<runningLock> runningLock::open(const std::filesystem::path& folder) {
  auto path = throughLinks(folder / runningFile);
  if (!path) return error::wrap((folder / runningFile).string(), path.err());
  // Never blocks, and only a regular file is a lock: a FIFO would hold the start forever.
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return error::wrap(path->string(), error::sys("open", errno));
  struct stat st {};
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ESPIPE;
  if (e != 0) {
    ::close(fd);
    return error::wrap(path->string(), error::sys("open", e));
  }
  return runningLock(fd);
}

runningLock::~runningLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool runningLock::tryLock() {
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace ferrow
