#pragma once
// The desktop of engine and app-level tests: an in-memory pasteboard whose change count rises on
// every write (the app's own too, as on the real desktop), a settable front application and copy
// owner, queued answers for alerts and panels, and a record of everything the app showed or
// asked for. The test plays the user and the other applications; nothing runs on its own (the
// tick runs when the test calls runTick). Clipboard reads finish at once unless the test holds
// them, playing a slow owner.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/desktop.h"

namespace ferrow {

class scriptedDesktop final : public desktop {
 public:
  // One type of the pasteboard and its bytes.
  using item = std::pair<std::string, std::string>;

  // ---- The test acting as the user or another application

  // A copy in another application: replaces the pasteboard, raises the change count and reports
  // the change. For file lists give paths (their types are added).
  void copy(std::vector<item> items, application owner = {}, std::vector<std::string> paths = {});
  void copyText(std::string text, application owner = {});
  void copyFiles(std::vector<std::string> paths, application owner = {});
  // The owner of the current copy adds to it without a new change, as applications that fill
  // the clipboard in several steps do.
  void fill(std::vector<item> items, std::vector<std::string> paths = {});
  // Pasteboard writes of the app fail from now on (the owner could not be set).
  bool failWrites = false;

  // While set, a read keeps running until finishRead; the owner then answers with what the
  // pasteboard holds at that moment.
  bool holdReads = false;
  // Finishes the running read and reports it; false when none runs.
  bool finishRead();
  bool reading() const { return pending_.has_value(); }
  int readsStarted = 0;
  // The owner of the current copy leaves every request unanswered (until the next copy).
  bool ownerFrozen = false;

  application front;
  std::string folderInFront;      // what fileManagerFolder answers
  int folderError = 0;            // and the error it reports with it
  bool background = true;         // what backgroundClipboard answers
  bool applicationsKnown = true;  // what knowsApplications answers

  // Answers for the next alerts and panels, first in first out. An alert or panel without a
  // queued answer throws std::logic_error: the test forgot what the user would do.
  std::deque<alertAnswer> alertAnswers;
  std::deque<std::vector<std::string>> panelAnswers;  // empty: cancelled
  // Runs once while the next open panel is open, before its answer: what happens behind a modal
  // dialog (the tick keeps running in its loop). A test's script, set anew for each panel.
  std::function<void()> whilePanelOpen;
  void answerAlert(int button) { alertAnswers.push_back({button, {}, -1}); }

  // Another application holds these keys; registering them reports taken.
  std::set<std::string> takenKeys;
  bool hotKeysSupported = true;
  // Runs the callback of registered keys; false when they are not registered.
  bool press(std::string_view keys);

  // One tick, as the timer would run it; false when no tick is started.
  bool runTick();

  // ---- What the app did

  bool folderOpener = true;  // a file manager is installed
  std::vector<alertRequest> alerts;
  std::vector<openOptions> panels;
  std::vector<std::pair<std::string, std::string>> notifications;  // title, text
  struct progressNotice {
    std::string key, title, text;
    int percent = -1;
    bool done = false;
  };
  std::vector<progressNotice> progressNotices;
  std::vector<std::string> openedURLs;
  std::vector<std::string> openedFolders;
  int activations = 0;
  std::chrono::milliseconds tickPeriod{0};  // 0 while no tick runs
  // The pasteboard as it stands (after the app's writes, the app's content).
  const std::vector<item>& pasteboard() const { return board_; }
  const std::vector<std::string>& pasteboardFiles() const { return files_; }
  bool registered(std::string_view keys) const { return hotKeys_.count(normal(keys)) != 0; }

  // ---- desktop

  // The pasteboard's types and one type's bytes as they stand, read without waiting.
  std::vector<std::string> types() const;
  std::string dataForType(std::string_view type) const;

  std::int64_t changeCount() override { return count_; }
  void readClipboard(readPlan plan) override;
  std::shared_ptr<const clipboardContent> clipboardRead() override;
  void onClipboardRead(std::function<void()> done) override { readDone_ = std::move(done); }
  bool clearContents() override;
  bool setString(std::string_view text, std::string_view type) override { return setData(text, type); }
  bool setData(std::string_view bytes, std::string_view type) override;
  bool writeFiles(const std::vector<std::string>& paths) override;
  application frontApplication() override { return front; }
  application copyOwner() override { return owner_; }
  fileManagerTarget fileManagerFolder() override { return {folderInFront, folderError}; }
  bool backgroundClipboard() override { return background; }
  bool knowsApplications() override { return applicationsKnown; }
  void openURL(std::string_view url) override { openedURLs.emplace_back(url); }
  bool openFolder(std::string_view path) override {
    if (!folderOpener) return false;
    openedFolders.emplace_back(path);
    return true;
  }
  alertAnswer runAlert(const alertRequest& request) override;
  std::vector<std::string> openPanel(const openOptions& options) override;
  void activate() override { ++activations; }
  void notify(std::string_view title, std::string_view text) override {
    notifications.emplace_back(title, text);
  }
  void notifyProgress(std::string_view key, std::string_view title, std::string_view text, int percent,
                      bool done) override {
    progressNotices.push_back({std::string(key), std::string(title), std::string(text), percent, done});
  }
  hotKeyStatus registerHotKey(std::string_view keys, std::function<void()> pressed) override;
  void unregisterHotKey(std::string_view keys) override { hotKeys_.erase(normal(keys)); }
  void startTick(std::chrono::milliseconds period, std::function<void()> tick) override;
  void stopTick() override;
  void onClipboardChanged(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  static std::string normal(std::string_view keys);
  bool write();
  void changed();
  void finish();

  std::int64_t count_ = 1;
  std::vector<item> board_;
  std::vector<std::string> files_;
  bool cleared_ = false;  // the next write replaces the pasteboard instead of adding to it
  application owner_;
  struct readJob {
    std::int64_t change = 0;
    readPlan plan;
  };
  std::optional<readJob> pending_;
  std::shared_ptr<const clipboardContent> read_;
  std::function<void()> readDone_;
  std::map<std::string, std::function<void()>> hotKeys_;
  std::function<void()> tick_;
  std::function<void()> changed_;
};

}  // namespace ferrow
