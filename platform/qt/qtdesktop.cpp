#include "platform/qt/qtdesktop.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QUrl>
#include <QWidget>

#include <algorithm>

#include "base/process.h"
#include "platform/filelist.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/hotkeys.h"
#include "platform/qt/x11apps.h"
#include "platform/qt/x11link.h"
#include "platform/qt/x11reader.h"
#include "platform/readplan.h"

namespace ferrow {
namespace {

QByteArray bytesOf(std::string_view s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
QString textOf(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A Notify call of the notification server, with the desktop-entry hint beside the given ones.
QDBusMessage notifyCall(uint32_t replaces, std::string_view title, std::string_view text, QVariantMap hints,
                        int timeout) {
  auto call =
      QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "Notify");
  if (!QGuiApplication::desktopFileName().isEmpty())
    hints["desktop-entry"] = QGuiApplication::desktopFileName();
  call << QGuiApplication::applicationDisplayName() << uint(replaces) << QString() << textOf(title)
       << textOf(text) << QStringList() << hints << timeout;
  return call;
}

bool contractType(std::string_view type) {
  return type == textType || type == pngType || type == tiffType || type == fileURLType ||
         type == filenamesType || type == urlType ||
         std::find(promisedTypes.begin(), promisedTypes.end(), type) != promisedTypes.end();
}

// Qt's own view of the clipboard: this app's content (answering ourselves over X11 would wait on
// our own blocked main thread) and everything on platforms other than X11.
class qtClipboardSource final : public selectionSource {
 public:
  explicit qtClipboardSource(QClipboard* clipboard) : clipboard_(clipboard) {}

  std::optional<std::vector<std::string>> targets() override {
    std::vector<std::string> out;
    const QMimeData* md = clipboard_->mimeData(QClipboard::Clipboard);
    if (!md) return out;
    for (const auto& f : md->formats())
      if (f != "application/x-qt-image") out.push_back(f.toStdString());
    if (md->hasImage() && !md->hasFormat("image/png")) out.emplace_back("image/png");
    return out;
  }

  readResult read(const std::string& target, std::size_t limit) override {
    const QMimeData* md = clipboard_->mimeData(QClipboard::Clipboard);
    if (!md) return {};
    QByteArray bytes;
    QString format = QString::fromStdString(target);
    if (format == "image/png" && !md->hasFormat(format) && md->hasImage()) {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      qvariant_cast<QImage>(md->imageData()).save(&buffer, "PNG");
    } else {
      bytes = md->data(format);
    }
    if (static_cast<std::size_t>(bytes.size()) > limit) return {readResult::tooLarge, {}};
    if (bytes.isEmpty()) return {};
    return {readResult::ok, bytes.toStdString()};
  }

 private:
  QClipboard* clipboard_;
};

}  // namespace

// Also used on the reader thread: QImage is reentrant, and the plugin list is taken here once.
imageCodec qtImageCodec() {
  auto decodable = QImageReader::supportedMimeTypes();
  return {
      [decodable](std::string_view mime) { return decodable.contains(bytesOf(mime)); },
      [](std::string_view bytes) {
        QImage image = QImage::fromData(bytesOf(bytes));
        if (image.isNull()) return std::string();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return std::string();
        return png.toStdString();
      },
  };
}

qtDesktop::qtDesktop(qtDesktopOptions options)
    : clipboard_(QGuiApplication::clipboard()),
      waylandSession_(options.waylandSession),
      backend_(std::move(options.clipboard)),
      codec_(qtImageCodec()) {
  qtSource_ = std::make_unique<qtClipboardSource>(clipboard_);
  if (backend_) backend_->onChanged([this] { reportChange(); });
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection()) {
    link_ = std::make_unique<x11Link>(std::getenv("DISPLAY"));
    auto reader = std::make_unique<x11Reader>(
        std::getenv("DISPLAY"), codec_, [this](std::uint64_t serial, clipboardContent content) {
          auto read = std::make_shared<const clipboardContent>(std::move(content));
          QMetaObject::invokeMethod(
              &context_,
              [this, serial, read] {
                if (serial != readSerial_ || read->change != count_) return;
                read_ = read;
                auto done = readDone_;
                if (done) done();
              },
              Qt::QueuedConnection);
        });
    if (link_->ok() && reader->ok()) {
      reader_ = std::move(reader);
      const xcb_setup_t* setup = xcb_get_setup(x11->connection());
      qtClientBase_ = setup->resource_id_base;
      qtClientMask_ = setup->resource_id_mask;
      hotKeys_ = std::make_unique<x11HotKeys>(x11->connection(), xcb_setup_roots_iterator(setup).data->root);
    } else {
      link_.reset();
    }
  }
  QObject::connect(clipboard_, &QClipboard::changed, &context_,
                   [this](QClipboard::Mode m) { clipboardChanged(m); });
  QObject::connect(&tick_, &QTimer::timeout, &context_, [this] {
    auto tick = tickFn_;  // the tick may stop or restart the timer
    if (tick) tick();
  });
}

qtDesktop::~qtDesktop() {
  // Their threads report into context_, which goes before them otherwise.
  reader_.reset();
  backend_.reset();
}

std::string qtDesktop::clipboardMechanism() const {
  if (backend_) return std::string(backend_->name());
  return link_ && !waylandSession_ ? "X11" : "";
}

// ---- Pasteboard

void qtDesktop::clipboardChanged(QClipboard::Mode mode) {
  // Qt reports its own writes at once, inside setMimeData; publish has counted them already.
  if (mode != QClipboard::Clipboard || writing_ || backend_) return;
  // A late notice of our own write is no change of another application.
  if (published_ && clipboard_->mimeData(QClipboard::Clipboard) == published_.data() && ownsSelection())
    return;
  countChange();
  reportChange();
}

void qtDesktop::reportChange() {
  // From any thread; the app hears of it on the main thread, after the current event.
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        auto changed = changed_;
        if (changed) changed();
      },
      Qt::QueuedConnection);
}

void qtDesktop::countChange() {
  ++count_;
  read_.reset();
  if (reader_) reader_->cancel();
}

void qtDesktop::readClipboard(readPlan plan) {
  ++readSerial_;
  read_.reset();
  if (backend_) {
    // It has read the change on a thread of its own already; its count moved once that was done.
    auto content = followPlan(
        backend_->changeCount(), backend_->types(), plan,
        [this](std::string_view type) { return backend_->dataForType(type); },
        [this] { return backend_->fileURLs(); });
    repairText(content);
    read_ = std::make_shared<const clipboardContent>(std::move(content));
    return;
  }
  // The server's word, not Qt's: after a write the server refused, Qt still believes it owns.
  if (!reader_ || ownsSelection()) {
    // This app's own content is in memory (answering ourselves over X11 would need this very
    // thread), and without X11 Qt's view is all there is.
    board own(*qtSource_, codec_);
    read_ = std::make_shared<const clipboardContent>(readBoard(own, count_, plan));
    return;
  }
  reader_->start(readSerial_, count_, std::move(plan));
}

std::shared_ptr<const clipboardContent> qtDesktop::clipboardRead() {
  return read_ && read_->change == changeCount() ? read_ : nullptr;
}

void qtDesktop::stage(std::string_view mime, std::string_view bytes) {
  // Like a pasteboard item: writes after clearContents add types until another application copies.
  if (stagedAt_ != changeCount()) staged_.clear();
  stagedAt_ = changeCount();
  QString name = textOf(mime);
  for (auto& [m, b] : staged_)
    if (m == name) {
      b = bytesOf(bytes);
      return;
    }
  staged_.emplace_back(name, bytesOf(bytes));
}

bool qtDesktop::ownsSelection() {
  if (!link_) return clipboard_->ownsClipboard();
  // A window of Qt's connection: its resource ids share the connection's base.
  xcb_window_t owner = link_->selectionOwner(link_->atom("CLIPBOARD"));
  return owner != XCB_WINDOW_NONE && (owner & ~qtClientMask_) == qtClientBase_;
}

bool qtDesktop::publish() {
  if (backend_) {
    std::vector<clipItem> items;
    for (const auto& [mime, bytes] : staged_) items.emplace_back(mime.toStdString(), bytes.toStdString());
    bool ok = backend_->publish(items);
    stagedAt_ = changeCount();
    return ok;
  }
  // Qt on Wayland without data-control: the compositor drops the writes of a client without
  // the focus, and Qt still believes it owns the clipboard.
  if (waylandSession_ && !link_ && !QGuiApplication::focusWindow()) return false;
  auto* md = new QMimeData;
  for (const auto& [mime, bytes] : staged_) md->setData(mime, bytes);
  writing_ = true;
  clipboard_->setMimeData(md, QClipboard::Clipboard);
  writing_ = false;
  published_ = md;
  countChange();
  stagedAt_ = count_;
  // Qt only warns when the X server refused the owner (a stale timestamp, for one).
  return ownsSelection();
}

bool qtDesktop::clearContents() {
  staged_.clear();
  stagedAt_ = changeCount();
  return true;
}

bool qtDesktop::setString(std::string_view text, std::string_view type) {
  if (type == textType) {
    for (const char* mime : textTargets) stage(mime, text);
  } else if (!contractType(type)) {
    stage(type, text);
  } else {
    return false;
  }
  return publish();
}

bool qtDesktop::setData(std::string_view bytes, std::string_view type) {
  if (type == pngType) {
    stage("image/png", bytes);
    return publish();
  }
  return setString(bytes, type);
}

bool qtDesktop::writeFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  for (const auto& p : paths)
    if (!p.starts_with('/')) return false;
  staged_.clear();
  stagedAt_ = changeCount();
  stage(uriListTarget, uriList(paths));
  stage(gnomeFilesTarget, gnomeCopiedFiles(paths));
  return publish();
}

// ---- Applications

application qtDesktop::frontApplication() {
  if (!knowsApplications()) return {};
  return activeApplication(*link_);
}

application qtDesktop::copyOwner() {
  if (!knowsApplications() || backend_) return {};
  // Asked of the X server alone, which answers at once whatever the owner does.
  if (!owner_ || ownerChange_ != count_) {
    owner_ = windowApplication(*link_, link_->selectionOwner(link_->atom("CLIPBOARD")));
    ownerChange_ = count_;
  }
  return *owner_;
}

namespace {

// A failed folder question: 0 where it only shows that Nautilus cannot say (not running, or a
// version without the property), else the code its message is chosen by.
int folderQueryError(const QDBusError& e) {
  switch (e.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
      return 0;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return fileManagerTimedOut;
    case QDBusError::AccessDenied:
      return fileManagerRefused;
    case QDBusError::Disconnected:
      return fileManagerBusGone;
    default:
      // Nautilus's own names (org.gnome.Nautilus.…) count among the unknown ones when they say so.
      return e.name() == "org.freedesktop.DBus.Error.NameHasNoOwner" ? 0 : fileManagerFailed;
  }
}

}  // namespace

fileManagerTarget qtDesktop::fileManagerFolder() {
  if (!knowsApplications()) return {};
  // Nautilus publishes its windows' locations by window object path, which GTK also puts on the
  // window. The first location of a window is its visible tab.
  auto window = link_->windowProperty(link_->root(), link_->atom("_NET_ACTIVE_WINDOW"));
  auto objectPath = link_->property(window, link_->atom("_GTK_WINDOW_OBJECT_PATH"));
  while (!objectPath.empty() && objectPath.back() == '\0') objectPath.pop_back();
  if (objectPath.empty()) return {};
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return {};
  auto call = QDBusMessage::createMethodCall("org.gnome.Nautilus", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.DBus.Properties", "Get");
  call << QString("org.freedesktop.FileManager1") << QString("OpenWindowsWithLocations");
  call.setAutoStartService(false);
  constexpr int askTimeoutMs = 1000;  // the main thread waits; Nautilus answers at once
  QDBusMessage answer = bus.call(call, QDBus::Block, askTimeoutMs);
  if (answer.type() == QDBusMessage::ErrorMessage) return {{}, folderQueryError(QDBusError(answer))};
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
    return {{}, fileManagerUnreadable};
  auto variant = qvariant_cast<QDBusVariant>(answer.arguments().first()).variant();
  if (!variant.canConvert<QDBusArgument>()) return {{}, fileManagerUnreadable};
  QMap<QString, QStringList> windows;
  qvariant_cast<QDBusArgument>(variant) >> windows;
  auto locations = windows.value(QString::fromStdString(objectPath));
  if (locations.isEmpty()) return {};
  return {localPath(locations.first().toStdString()), 0};
}

// ---- Opening things, dialogs, notices

void qtDesktop::openURL(std::string_view url) {
  QDesktopServices::openUrl(QUrl(textOf(url)));
}

bool qtDesktop::openFolder(std::string_view path) {
  // xdg-open starts whatever the desktop names for folders and fails later, on its own error
  // output, when that is nothing: asked first, where xdg-mime is there to tell.
  captureRequest ask{{{"/usr/bin/xdg-mime", "query", "default", "inode/directory"}, std::nullopt, {}},
                     std::nullopt,
                     std::chrono::seconds(3),
                     4'096};
  if (auto answer = runCaptured(ask);
      answer && answer->ok() && answer->out.find_first_not_of(" \t\r\n") == std::string::npos)
    return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(textOf(path)));
}

alertAnswer qtDesktop::runAlert(const alertRequest& request) {
  return alertDialog(request);
}

std::vector<std::string> qtDesktop::openPanel(const openOptions& options) {
  return openPanelDialog(options);
}

void qtDesktop::activate() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) {
      w->raise();
      w->activateWindow();
    }
}

void qtDesktop::notify(std::string_view title, std::string_view text) {
  std::string t(title), b(text);
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (notifyFallback_) notifyFallback_(t, b);
    return;
  }
  auto call = notifyCall(0, title, text, {}, -1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                   [this, t, b](QDBusPendingCallWatcher* w) {
                     if (w->isError() && notifyFallback_) notifyFallback_(t, b);
                     w->deleteLater();
                   });
}

void qtDesktop::notifyProgress(std::string_view key, std::string_view title, std::string_view text,
                               int percent, bool done) {
  std::string k(key);
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (done && notifyFallback_) notifyFallback_(std::string(title), std::string(text));
    notices_.erase(k);
    return;
  }
  auto known = notices_.find(k);
  // An update while the first call is still out is dropped: the next one or the last catches up.
  if (known != notices_.end() && known->second == 0 && !done) return;
  uint32_t replaces = known != notices_.end() ? known->second : 0;
  QVariantMap hints;
  if (percent >= 0) hints["value"] = std::min(percent, 100);
  // Progress updates replace each other quietly; the last one may sound.
  if (!done) hints["suppress-sound"] = true;
  auto call = notifyCall(replaces, title, text, hints, done ? -1 : 0);
  if (done)
    notices_.erase(k);
  else
    notices_[k] = replaces;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                   [this, k, done](QDBusPendingCallWatcher* w) {
                     QDBusPendingReply<uint> reply = *w;
                     auto it = notices_.find(k);
                     if (!done && it != notices_.end() && !reply.isError()) it->second = reply.value();
                     w->deleteLater();
                   });
}

// ---- Hot keys and the tick

hotKeyStatus qtDesktop::registerHotKey(std::string_view keys, std::function<void()> pressed) {
  if (!hotKeys_) return hotKeyStatus::unsupported;
  return hotKeys_->add(keys, std::move(pressed));
}

void qtDesktop::unregisterHotKey(std::string_view keys) {
  if (hotKeys_) hotKeys_->remove(keys);
}

void qtDesktop::startTick(std::chrono::milliseconds period, std::function<void()> tick) {
  tickFn_ = std::move(tick);
  tick_.start(period);
}

void qtDesktop::stopTick() {
  tick_.stop();
  tickFn_ = nullptr;
}

}  // namespace ferrow
