#pragma once
// The configuration folder and the single-instance lock inside it.
#include <filesystem>
#include <utility>

#include "base/error.h"

namespace ferrow {

// $XDG_CONFIG_HOME/Quelmo (else ~/.config/Quelmo), created with mode 0700.
result<std::filesystem::path> configFolder();

// The "running" lock: the file opened (created 0600) for the life of the process.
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
