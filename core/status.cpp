/*
 * Keeps the latest status texts and the activity log behind two mutexes, and formats sizes and
 * progress lines. A file message runs from fileNote through say to showStatus and activityNote;
 * each step takes and releases its own lock, so a reader can briefly see one text updated before
 * the next. Messages are stored in the language they were written in, while placeholders are
 * translated on reading. The formatting functions touch no board state.
 */
#include "core/status.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/printf.h>

#include "core/fileissue.h"
#include "core/locale.h"

namespace ferrow {
namespace {

// Local time as HH:MM:SS (24-hour clock).
std::string clockText(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills the local tm; localtime would hand out one static buffer shared between tasks.
  localtime_r(&s, &tm);
  return fmt::sprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Last path component made fit for a one-line label: "b/two/" gives "two", "/" stays "/", and a
// line break inside a name becomes a space. The unsigned cast keeps bytes of multi-byte
// characters, negative where char is signed, from passing as control characters.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1)
    path.remove_prefix(slash + 1);
  std::string name(path);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return name;
}

// A double truncated toward zero into a range that every caller's %d prints; the inputs of a
// corrupt stream must not make the conversion undefined.
std::int64_t truncated(double v) {
  // Exact in a double and far inside the int64 range, so even an infinity converts to a defined
  // value.
  constexpr double limit = 1e15;
  return static_cast<std::int64_t>(std::clamp(std::trunc(v), -limit, limit));
}

struct sizeUnit {
  const char* name;  // a key: French writes "Mio"
  double bytes;
  int decimals;
};
constexpr sizeUnit byteUnit{N_("B"), 1, 0}, kibUnit{N_("KiB"), 1024, 1}, mibUnit{N_("MiB"), 1048576, 2};

// Compares magnitudes, so a negative count gets the same unit as its positive twin.
const sizeUnit& unitFor(double bytes) {
  if (std::abs(bytes) < 1024) return byteUnit;
  // From here on KiB with one decimal would round to "1024.0".
  if (std::abs(bytes) < 1048576 - 51.2) return kibUnit;
  return mibUnit;
}

// Leaves the unit name out so that transferLine can print it once after two numbers.
std::string amount(double bytes, const sizeUnit& u) {
  return decimal(bytes / u.bytes, u.decimals);
}

std::string sizeOf(double bytes) {
  const sizeUnit& u = unitFor(bytes);
  return amount(bytes, u) + " " + tr(u.name);
}

}  // namespace

std::string sizeText(std::int64_t bytes) {
  return sizeOf(static_cast<double>(bytes));
}

statusBoard::statusBoard(wallClock now) : now_(std::move(now)) {}

void statusBoard::say(std::string_view text) {
  showStatus(text);
  activityNote(text);
}

void statusBoard::showStatus(std::string_view text) {
  std::lock_guard lock(linesMu_);
  statusLine_ = text;
}

void statusBoard::fileNote(std::string_view text) {
  fileProgress(text);
  say(text);
}

void statusBoard::fileProgress(std::string_view text) {
  std::lock_guard lock(linesMu_);
  fileLine_ = text;
}

// The order matters: a specific file problem wins over a lost link, and the general advice is the
// last resort. The error's own text is not shown.
void statusBoard::transferError(std::string_view name, const error& e) {
  std::string issue = fileIssue(e);
  if (!issue.empty())
    fileNote(tr("%s失败 · %s", name, issue));
  else if (linkLost(e))
    fileNote(tr("%s失败 · %s", name, tr("连接已断开")));
  else
    fileNote(tr("%s中断，请检查两端连接、路径和文件是否变化", name));
}

std::string statusBoard::statusLine() const {
  std::lock_guard lock(linesMu_);
  return statusLine_;
}

std::string statusBoard::fileStatus() const {
  {
    std::lock_guard lock(linesMu_);
    if (!fileLine_.empty()) return fileLine_;
  }
  return tr("尚无文件操作");
}

void statusBoard::activityNote(std::string_view text) {
  // Compared in the current language, so a confirmation written in another one is logged.
  if (text.ends_with('%') || text == tr("已更新剪贴板") || text == tr("对端已校验")) return;
  std::lock_guard lock(logMu_);
  // The clock is read under the lock, so log order matches the order of the readings; now_ must
  // not call back into the log, which would deadlock.
  std::string line = clockText(now_()) + "    " + std::string(text);
  // The time is part of the line, so the same text is logged again once the clock second changes.
  if (!log_.empty() && log_.front() == line) return;
  log_.push_front(std::move(line));
  if (log_.size() > activityLogMax) log_.pop_back();
}

std::vector<std::string> statusBoard::logLines() const {
  std::lock_guard lock(logMu_);
  return {log_.begin(), log_.end()};
}

void statusBoard::clearLog() {
  std::lock_guard lock(logMu_);
  log_.clear();
  recent_.clear();
}

void statusBoard::setRecent(std::string_view text) {
  std::lock_guard lock(logMu_);
  recent_ = text;
}

// The text is built before setRecent takes the lock. An empty list stores an empty text, which
// recentLabel shows as its placeholder.
void statusBoard::recentFiles(std::span<const std::string> paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size() && i < 2; ++i) {
    if (i > 0) text += tr("、");
    text += baseName(paths[i]);
  }
  if (paths.size() > 2) text += fmt::sprintf(tr(" 等 %d 项"), paths.size());
  setRecent(text);
}

std::string statusBoard::recentLabel() const {
  std::string recent;
  {
    std::lock_guard lock(logMu_);
    recent = recent_;
  }
  if (recent.empty()) return tr("最近文件   ·   暂无");
  return tr("最近文件   ·   %s", recent);
}

std::string transferLine(std::string_view name, std::int64_t done, std::int64_t total,
                         std::int64_t elapsedNs) {
  // Whole seconds and the rest convert separately, so both stay exact even above 2^53 ns, about
  // 104 days.
  double seconds =
      static_cast<double>(elapsedNs / 1'000'000'000) + static_cast<double>(elapsedNs % 1'000'000'000) / 1e9;
  // Also keeps a zero or negative elapsed time from reaching the division below.
  seconds = std::max(seconds, 0.001);
  std::int64_t percent =
      total <= 0 ? 100 : truncated(100.0 * static_cast<double>(done) / static_cast<double>(total));
  double speed = static_cast<double>(done) / seconds;
  // Done and total in the unit of the larger, so the two read side by side.
  const sizeUnit& u =
      unitFor(std::max(std::abs(static_cast<double>(done)), std::abs(static_cast<double>(total))));
  std::string line =
      fmt::sprintf("%s  %d%%  ·  %s / %s %s  ·  %s/s", name, percent, amount(static_cast<double>(done), u),
                   amount(static_cast<double>(total), u), tr(u.name), sizeOf(speed));
  if (seconds >= 0.3 && speed > 0 && done < total) {
    // Adding just under one rounds a part of a second up but leaves whole seconds alone: 2.0
    // becomes 2.999999 and truncates to 2. The speed check above prevents division by zero.
    std::int64_t remaining = truncated(0.999999 + static_cast<double>(total - done) / speed);
    line += fmt::sprintf("  ·  ≈ %02d:%02d:%02d", remaining / 3600, remaining / 60 - remaining / 3600 * 60,
                         remaining % 60);
  }
  return line;
}

}  // namespace ferrow
