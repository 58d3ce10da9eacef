#pragma once
// The status texts of one app instance: the status line (latest message of any kind), the file
// status line (latest message about files), the recent-files text and the activity log. Every
// task writes them; the main tick and the main window read them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrow {

// Lines the activity log keeps, newest first.
inline constexpr std::size_t activityLogMax = 100;

class statusBoard {
 public:
  // Wall-clock time for the log lines; tests pass their own.
  using wallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit statusBoard(wallClock now = std::chrono::system_clock::now);

  // Sets the status line and logs the text.
  void say(std::string_view text);
  // Sets the status line only: a confirmation of what the log itself shows.
  void showStatus(std::string_view text);
  // Sets the file status line, then says the text.
  void fileNote(std::string_view text);
  // Sets the file status line only: transfer progress, which stays out of the log.
  void fileProgress(std::string_view text);
  // Reports a failed transfer on the file status line; name is the translated "发送" or "接收".
  void transferError(std::string_view name, const error& e);

  std::string statusLine() const;
  // The file status line, or "尚无文件操作" before anything was noted.
  std::string fileStatus() const;

  // Adds a line to the log, unless it is a progress text, one of the two routine confirmations, or
  // the same line as the newest.
  void activityNote(std::string_view text);
  // A copy of the log, newest first.
  std::vector<std::string> logLines() const;
  // Empties the log and the recent-files text.
  void clearLog();

  void setRecent(std::string_view text);
  // Sets the recent-files text from the base names of the first two paths and the total count.
  void recentFiles(std::span<const std::string> paths);
  std::string recentLabel() const;

 private:
  wallClock now_;
  mutable std::mutex linesMu_;  // guards statusLine_ and fileLine_; never held with logMu_
  std::string statusLine_;
  std::string fileLine_;
  mutable std::mutex logMu_;  // the log lock: guards log_ and recent_, held only for the update
  std::deque<std::string> log_;
  std::string recent_;
};

// A size for people: bytes below 1 KiB, KiB with one decimal below 1 MiB, MiB with two decimals
// above, each number with the language's decimal point.
std::string sizeText(std::int64_t bytes);

// One progress line: percent, the size done of total, speed and, once the speed is meaningful, the time
// left. done and total in bytes, elapsed in nanoseconds.
std::string transferLine(std::string_view name, std::int64_t done, std::int64_t total,
                         std::int64_t elapsedNs);

}  // namespace ferrow
