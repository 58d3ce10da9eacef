#pragma once
// The desktop on Qt 6: X11 (xcb) first, other Qt platforms with what Qt alone can do. Needs the
// QApplication to exist; lives on the main thread.
#include <QClipboard>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

#include "platform/board.h"
#include "platform/clipboardbackend.h"
#include "platform/desktop.h"

namespace ferrow {

class x11Link;
class x11Reader;
class x11HotKeys;

// Qt's image formats, for any thread: which it decodes, and their conversion to PNG.
imageCodec qtImageCodec();

// How the desktop reaches the clipboard and the other applications.
struct qtDesktopOptions {
  // The session is Wayland's: X11, if any, is XWayland, which sees only X11 applications, and
  // sees the clipboard only while one of them has the focus.
  bool waylandSession = false;
  // Takes over the pasteboard (Wayland data-control).
  std::unique_ptr<clipboardBackend> clipboard;
};

class qtDesktop final : public desktop {
 public:
  explicit qtDesktop(qtDesktopOptions options = {});
  ~qtDesktop() override;
  qtDesktop(const qtDesktop&) = delete;
  qtDesktop& operator=(const qtDesktop&) = delete;

  // Shows a notification where no notification service answers (the tray icon's message). Set
  // late: the tray is made after the desktop, which it needs.
  void setNotificationFallback(std::function<void(const std::string& title, const std::string& text)> show) {
    notifyFallback_ = std::move(show);
  }

  std::int64_t changeCount() override { return backend_ ? backend_->changeCount() : count_; }
  void readClipboard(readPlan plan) override;
  std::shared_ptr<const clipboardContent> clipboardRead() override;
  void onClipboardRead(std::function<void()> done) override { readDone_ = std::move(done); }
  bool clearContents() override;
  bool setString(std::string_view text, std::string_view type) override;
  bool setData(std::string_view bytes, std::string_view type) override;
  bool writeFiles(const std::vector<std::string>& paths) override;

  application frontApplication() override;
  application copyOwner() override;
  fileManagerTarget fileManagerFolder() override;
  bool backgroundClipboard() override { return backend_ || (link_ && !waylandSession_); }
  bool knowsApplications() override { return link_ && !waylandSession_; }
  // The clipboard mechanism that works in the background: "X11", a data-control protocol, or
  // empty.
  std::string clipboardMechanism() const;

  void openURL(std::string_view url) override;
  bool openFolder(std::string_view path) override;

  alertAnswer runAlert(const alertRequest& request) override;
  std::vector<std::string> openPanel(const openOptions& options) override;
  void activate() override;
  void notify(std::string_view title, std::string_view text) override;
  void notifyProgress(std::string_view key, std::string_view title, std::string_view text, int percent,
                      bool done) override;

  hotKeyStatus registerHotKey(std::string_view keys, std::function<void()> pressed) override;
  void unregisterHotKey(std::string_view keys) override;

  void startTick(std::chrono::milliseconds period, std::function<void()> tick) override;
  void stopTick() override;
  void onClipboardChanged(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  void clipboardChanged(QClipboard::Mode mode);
  void reportChange();
  // Counts a change, which ends interest in any read of the one before.
  void countChange();
  void stage(std::string_view mime, std::string_view bytes);
  bool publish();
  bool ownsSelection();

  QClipboard* clipboard_;
  bool waylandSession_ = false;
  std::unique_ptr<clipboardBackend> backend_;
  std::unique_ptr<x11Link> link_;      // only on X11; main thread
  std::unique_ptr<x11Reader> reader_;  // only on X11 without a backend: other clients' content
  std::unique_ptr<selectionSource> qtSource_;
  imageCodec codec_;
  std::unique_ptr<x11HotKeys> hotKeys_;
  uint32_t qtClientBase_ = 0, qtClientMask_ = 0;  // resource ids of Qt's X11 connection

  std::int64_t count_ = 1;
  std::uint64_t readSerial_ = 0;  // of the last readClipboard
  std::shared_ptr<const clipboardContent> read_;
  std::function<void()> readDone_;
  std::int64_t ownerChange_ = 0;
  std::optional<application> owner_;  // of the change ownerChange_

  bool writing_ = false;
  QPointer<QMimeData> published_;  // what our last write put on the clipboard
  std::vector<std::pair<QString, QByteArray>> staged_;
  std::int64_t stagedAt_ = 0;  // change count after the write that staged_ belongs to

  QTimer tick_;
  std::function<void()> tickFn_;
  std::function<void()> changed_;
  std::function<void(const std::string&, const std::string&)> notifyFallback_;
  // Progress notifications by key: the server's id once it answered (0 while the first call is
  // out), so that each update replaces the last.
  std::map<std::string, uint32_t> notices_;
  QObject context_;  // last: queued calls and connections die with it first
};

}  // namespace ferrow
