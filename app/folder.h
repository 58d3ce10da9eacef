#pragma once
// The configuration folder and the single-instance lock inside it.
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ferrow {

inline constexpr std::string_view runningFile = "running";

// $XDG_CONFIG_HOME/Quelmo (else ~/.config/Quelmo), made by makeFolder.
result<std::filesystem::path> configFolder();
// The same path, neither made nor checked.
result<std::filesystem::path> configPath();
// The folder, created with its parents, made private (0700); refused when it is no folder or
// belongs to another user. An error's text is the folder's path, its cause wrapped.
result<std::filesystem::path> makeFolder(const std::filesystem::path& folder);

// The "running" lock: the regular file opened (created 0600) for the life of the process. An
// error's text is the file's path, its cause wrapped.
class runningLock {
 public:
  static result<runningLock> open(const std::filesystem::path& folder);
  runningLock(runningLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  runningLock& operator=(runningLock&&) = delete;
  ~runningLock();
  // An exclusive, non-blocking lock; false when another process holds it.
  bool tryLock();

 private:
  explicit runningLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ferrow
