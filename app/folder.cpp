#include "app/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ferrow {

result<std::filesystem::path> configFolder() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return error{"HOME", {ENOENT, std::generic_category()}, {}};
    base = std::filesystem::path(home) / ".config";
  }
  auto folder = base / "Quelmo";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error{folder.string(), ec, {}};
  if (::chmod(folder.c_str(), 0700) != 0) return error::sys(folder.string(), errno);
  return folder;
}

result<runningLock> runningLock::open(const std::filesystem::path& folder) {
  auto path = folder / "running";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error::sys(path.string(), errno);
  return runningLock(fd);
}

runningLock::~runningLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool runningLock::tryLock() {
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace ferrow
