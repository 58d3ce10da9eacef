/*
 * Plays the desktop in memory: copies by other applications and writes by the app change the same
 * pasteboard, and both pass through changed(), which raises the count and drops reads made for the
 * old content. The two differ in that a copy also calls the change callback and sets an owner,
 * while an own write clears the owner. A clipboard read is stored as a pending job that finish()
 * answers from the pasteboard, at once or when the test releases it. Alerts and panels take their
 * answers from queues, and hot keys and the tick run when the test triggers them.
 */
#include "platform/scripted/scripted.h"

#include <stdexcept>

#include "platform/hotkey.h"
#include "platform/readplan.h"

namespace ferrow {

// The new state is complete before the callback runs, so a read started inside it sees this copy.
// ownerFrozen is reset here, so a test has to set it after the copy it is meant for.
void scriptedDesktop::copy(std::vector<item> items, application owner, std::vector<std::string> paths) {
  board_ = std::move(items);
  files_ = std::move(paths);
  owner_ = std::move(owner);
  ownerFrozen = false;
  changed();
  if (changed_) changed_();
}

// The count stays and a finished read is kept, so added content shows up once a new read is made.
// When a type is added a second time, types() lists it twice and dataForType still gives the first
// entry's bytes.
void scriptedDesktop::fill(std::vector<item> items, std::vector<std::string> paths) {
  for (auto& i : items) board_.push_back(std::move(i));
  for (auto& p : paths) files_.push_back(std::move(p));
}

void scriptedDesktop::changed() {
  // Ending the clear with the first write lets a second setData of another type add to that write
  // instead of erasing it.
  cleared_ = false;
  ++count_;
  pending_.reset();
  read_.reset();
}

// A read still held is replaced by the new one. The job keeps the count at the start of the read.
// A read that finishes here does not call readDone_; the caller finds it through clipboardRead.
void scriptedDesktop::readClipboard(readPlan plan) {
  ++readsStarted;
  read_.reset();
  pending_ = readJob{count_, std::move(plan)};
  if (!holdReads) finish();
}

// Needs a pending job. The pasteboard is read now, not when the read began, so what fill added to
// a held read is included.
void scriptedDesktop::finish() {
  auto job = std::move(*pending_);
  pending_.reset();
  clipboardContent content;
  if (ownerFrozen) {
    content.change = job.change;
    content.timedOut = true;
  } else {
    content = followPlan(
        job.change, types(), job.plan, [this](std::string_view type) { return dataForType(type); },
        [this] { return files_; });
  }
  read_ = std::make_shared<const clipboardContent>(std::move(content));
}

bool scriptedDesktop::finishRead() {
  // The result is stored before readDone_ runs, so the callback can fetch it with clipboardRead.
  if (!pending_) return false;
  finish();
  if (readDone_) readDone_();
  return true;
}

std::shared_ptr<const clipboardContent> scriptedDesktop::clipboardRead() {
  return read_ && read_->change == count_ ? read_ : nullptr;
}

void scriptedDesktop::copyText(std::string text, application owner) {
  copy({{std::string(textType), std::move(text)}}, std::move(owner));
}

void scriptedDesktop::copyFiles(std::vector<std::string> paths, application owner) {
  copy({}, std::move(owner), std::move(paths));
}

// The file types come first and are derived from files_. They have no entry in board_, so the
// paths reach a read through the files callback of finish().
std::vector<std::string> scriptedDesktop::types() const {
  std::vector<std::string> out;
  if (!files_.empty()) {
    out.emplace_back(fileURLType);
    out.emplace_back(filenamesType);
  }
  for (const auto& [type, bytes] : board_) out.push_back(type);
  return out;
}

// Bytes above maxPasteboardData give the same empty string as a missing type; exactly that many
// are still returned.
std::string scriptedDesktop::dataForType(std::string_view type) const {
  for (const auto& [t, bytes] : board_)
    if (t == type) return bytes.size() <= maxPasteboardData ? bytes : std::string();
  return {};
}

// Every write is a change of its own, raised before it returns; the app's own changes are not
// reported through onClipboardChanged.
bool scriptedDesktop::write() {
  // A failed write also raises the count and drops the owner; only the result tells it apart.
  changed();
  owner_ = {};
  ownerFrozen = false;
  return !failWrites;
}

// Only marks the clear: the old content stays readable until the next write, and the count does
// not move.
bool scriptedDesktop::clearContents() {
  cleared_ = true;
  return true;
}

bool scriptedDesktop::setData(std::string_view bytes, std::string_view type) {
  if (failWrites) return write();
  if (cleared_) {
    board_.clear();
    files_.clear();
  }
  // A type already present is replaced in place, so it keeps its position and stays a single
  // entry.
  for (auto& [t, b] : board_)
    if (t == type) {
      b = bytes;
      return write();
    }
  board_.emplace_back(type, bytes);
  return write();
}

bool scriptedDesktop::writeFiles(const std::vector<std::string>& paths) {
  // A path that is not absolute refuses the whole list before anything changes, so the count stays
  // too.
  for (const auto& p : paths)
    if (!p.starts_with('/')) return false;
  board_.clear();
  if (!failWrites) files_ = paths;
  return write();
}

alertAnswer scriptedDesktop::runAlert(const alertRequest& request) {
  alerts.push_back(request);
  if (alertAnswers.empty())
    throw std::logic_error("scripted desktop: no answer queued for the alert \"" + request.title + "\"");
  auto a = alertAnswers.front();
  alertAnswers.pop_front();
  // Two buttons accept answers 0 and 1. A bad answer has already left the queue when this throws.
  if (a.button < 0 || a.button >= static_cast<int>(request.buttons.size()))
    throw std::logic_error("scripted desktop: the queued answer presses no button of \"" + request.title +
                           "\"");
  return a;
}

std::vector<std::string> scriptedDesktop::openPanel(const openOptions& options) {
  panels.push_back(options);
  if (panelAnswers.empty())
    throw std::logic_error("scripted desktop: no answer queued for the open panel \"" + options.message +
                           "\"");
  auto a = std::move(panelAnswers.front());
  panelAnswers.pop_front();
  // The script is taken out before it runs, so it runs once and may itself set the script for the
  // next panel.
  if (auto behind = std::exchange(whilePanelOpen, nullptr)) behind();
  return a;
}

// Gives different spellings of one combination the same map key; keys that do not parse give an
// empty string, which registerHotKey refuses.
std::string scriptedDesktop::normal(std::string_view keys) {
  auto combo = parseHotKey(keys);
  if (!combo) return {};
  return std::to_string(combo->modifiers) + "+" + combo->key;
}

hotKeyStatus scriptedDesktop::registerHotKey(std::string_view keys, std::function<void()> pressed) {
  auto key = normal(keys);
  if (!hotKeysSupported || key.empty()) return hotKeyStatus::unsupported;
  for (const auto& t : takenKeys)
    if (normal(t) == key) return hotKeyStatus::taken;
  // Registering the same keys again replaces the callback.
  hotKeys_[key] = std::move(pressed);
  return hotKeyStatus::ok;
}

bool scriptedDesktop::press(std::string_view keys) {
  auto it = hotKeys_.find(normal(keys));
  if (it == hotKeys_.end()) return false;
  auto callback = it->second;  // the callback may unregister its own keys
  callback();
  return true;
}

void scriptedDesktop::startTick(std::chrono::milliseconds period, std::function<void()> tick) {
  tickPeriod = period;
  tick_ = std::move(tick);
}

void scriptedDesktop::stopTick() {
  tickPeriod = std::chrono::milliseconds(0);
  tick_ = nullptr;
}

bool scriptedDesktop::runTick() {
  if (!tick_) return false;
  auto tick = tick_;  // the tick may stop or restart the timer
  tick();
  return true;
}

}  // namespace ferrow
