#include "clipboard/capture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <tuple>

#include <fmt/printf.h>

#include "base/utf8.h"
#include "clipboard/png.h"
#include "core/locale.h"

namespace ferrow {
namespace {

constexpr std::array<std::string_view, 10> fileManagers{
    "org.gnome.nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "nemo", "pcmanfm",
    "pcmanfm-qt",         "caja",     "org.xfce.thunar"};

bool hasAny(const clipboardContent& content, std::span<const std::string_view> wanted) {
  return std::any_of(wanted.begin(), wanted.end(), [&](std::string_view w) { return content.has(w); });
}

bool listed(std::span<const std::string_view> list, std::string_view id) {
  auto l = asciiLower(id);
  return std::find(list.begin(), list.end(), l) != list.end();
}

bool passwordManager(const application& app) {
  return std::any_of(app.ids.begin(), app.ids.end(),
                     [](const auto& id) { return listed(passwordManagers, id); }) ||
         (!app.executable.empty() && listed(passwordManagers, app.executable));
}

// The front application counts as excluded when it is unknown and the list names anything.
bool excluded(const desktopSettings& s, const application& app, bool front) {
  if (app.ids.empty() && front && excludes(s, "")) return true;
  return std::any_of(app.ids.begin(), app.ids.end(), [&](const auto& id) { return excludes(s, id); }) ||
         (!app.executable.empty() && excludes(s, app.executable));
}

statusBoard& status(clipboardSide& c) {
  return c.status;
}

// What the clipboard shows now was made here: id is its stamp, or a new one when the change was not
// sent as a clip that carries one.
void showLocal(clipboardSide& c, int64_t id = 0) {
  c.board.shownId = id > 0 ? id : c.sessions.stamp();
  c.board.shownFrom.clear();
}

// Whether a clip from a computer that orders by stamps is newer than what the clipboard shows.
bool newerThanShown(const clipboardState& b, const peer& from, int64_t id) {
  const std::string& shownKey = b.shownFrom.empty() ? from.self() : b.shownFrom;
  return std::tie(id, from.remote.ID) > std::tie(b.shownId, shownKey);
}

}  // namespace

bool isFileManager(const application& app) {
  return std::any_of(app.ids.begin(), app.ids.end(), [](const auto& id) { return listed(fileManagers, id); });
}

bool restrictedBoard(const clipboardContent& content) {
  return hasAny(content, restrictedTypes);
}
bool promisedBoard(const clipboardContent& content) {
  return hasAny(content, promisedTypes);
}
// Linux file managers always offer file URLs, so a plain URL never counts as files here.
bool fileBoard(const clipboardContent& content) {
  return content.has(fileURLType) || content.has(filenamesType);
}

std::vector<std::string> wantedTypes(const std::vector<std::string>& types) {
  clipboardContent offered;
  offered.types = types;
  if (restrictedBoard(offered)) return {};
  if (fileBoard(offered)) return {std::string(fileURLType)};
  if (promisedBoard(offered)) return {};
  return {std::string(pngType), std::string(tiffType), std::string(textType)};
}

clip capture(clipboardSide& c, const clipboardContent& content) {
  if (restrictedBoard(content)) {
    if (fileBoard(content)) status(c).fileNote(tr("来源将此文件标为受保护或临时内容，已跳过"));
    return {};
  }
  if (fileBoard(content)) {
    const auto& paths = content.files;
    if (!paths.empty() && paths.size() <= filePathMax) return clip{clipFiles, {}, paths, 0, 0};
    status(c).fileNote(promisedBoard(content) ? tr("仅有远程占位符，无法读取本地文件")
                                              : tr("无法读取文件列表，请检查粘贴权限或点「选择发送项目…」"));
    return {};
  }
  if (promisedBoard(content)) return {};
  if (content.has(pngType) || content.has(tiffType)) {
    // Other image types reach us already converted to PNG by the desktop layer.
    std::string png = content.dataFor(pngType);
    if (png.empty()) png = content.dataFor(tiffType);
    if (!png.empty() && static_cast<int64_t>(png.size()) <= imageMax)
      return clip{clipImage, std::move(png), {}, 0, 0};
  }
  if (content.has(textType)) {
    std::string text = content.dataFor(textType);
    if (!text.empty() && static_cast<int64_t>(text.size()) <= textMax)
      return clip{clipText, std::move(text), {}, 0, 0};
    // Still on the clipboard here, but no computer of the group would take it.
    if (static_cast<int64_t>(text.size()) > textMax) status(c).say(tr("复制的文字超过 16 MiB，未发送"));
  }
  return {};
}

void setPrivate(clipboardSide& c, bool armed) {
  c.board.privateArmed = armed;
  c.host.privateChanged(armed);
  if (armed) status(c).say(tr("下次复制不发送，也不记入历史"));
}

void pauseClipboard(clipboardSide& c) {
  c.history.clear();
  c.reoffer.reset();
  setPrivate(c, false);
  c.board.pending.reset();
}

void resumeClipboard(clipboardSide& c) {
  c.board.lastChange = c.desk.changeCount();
}

bool privateChange(clipboardSide& c) {
  auto now = c.now();
  if (c.board.privateArmed) {
    setPrivate(c, false);
    c.board.privateUntil = now + localOnlyWindow;
    return true;
  }
  if (now < c.board.privateUntil) return true;
  // The copy's owner covers windowless owners that leave the front application unchanged.
  application front = c.desk.frontApplication(), owner = c.desk.copyOwner();
  if (passwordManager(front) || passwordManager(owner)) return true;
  auto s = c.settings.get();
  return excluded(*s, front, true) || excluded(*s, owner, false);
}

bool captureStep(clipboardSide& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  bool paused = c.paused.load();
  auto s = c.settings.get();
  auto& b = c.board;
  // A copy made while no computer is connected still goes to one that was lost, once it is back.
  bool wanted = !sessions.empty() || !c.sessions.unreachable().empty();
  if (paused || sessions.empty()) {
    if (b.pending) {
      status(c).fileNote(tr("连接已断开，恢复后请重新复制文件"));
      b.pending.reset();
    }
    // Changes made now are never sent later. Nor are files copied before them offered again to a
    // computer that reconnects: they are no longer what the clipboard holds.
    if (paused || !(wanted || s->History || b.privateArmed)) {
      int64_t now = c.desk.changeCount();
      if (now != b.lastChange) c.reoffer.reset();
      b.lastChange = now;
    }
  }
  int64_t count = c.desk.changeCount();
  if (count != b.lastChange) {
    b.lastChange = count;
    b.reading = -1;
    if (paused || !(wanted || s->History || b.privateArmed)) return true;
    if (privateChange(c)) {
      b.pending.reset();
      c.host.releasePaste();
      sendDesktop(c, clip{}, nullptr);
      showLocal(c);
      status(c).say(tr("已留在本机"));
      return false;
    }
    c.desk.readClipboard(wantedTypes);
    b.reading = count;
  }
  if (b.reading != count) return true;
  // Until the read is done the tick goes on without it; a later tick takes it up.
  auto content = c.desk.clipboardRead();
  if (!content) return true;
  b.reading = -1;
  // Pausing, or the last session going with history off, ends interest in a change still read.
  if (paused || (!wanted && !s->History)) return true;
  clip x = capture(c, *content);
  // The copy is still on the clipboard, but its owner did not hand it over, even when asked again.
  if (x.kind == clipNone && content->timedOut) status(c).say(tr("未能读取刚才复制的内容：来源程序没有响应"));

  bool promised = promisedBoard(*content), files = fileBoard(*content), anyType = !content->types.empty();
  // Applications often fill the clipboard in several steps. An owner that let a request time out
  // is not asked again: it would only keep the next read waiting as long.
  if (x.kind == clipNone && !content->timedOut && !restrictedBoard(*content) && !promised &&
      (files || !anyType)) {
    if (count != b.retryChange) {
      b.retryChange = count;
      b.retries = 0;
    }
    if (b.retries < emptyCaptureRetries) {
      ++b.retries;
      b.lastChange = count - 1;
      c.host.releasePaste();
      return false;
    }
  }
  if (x.kind == clipNone && (promised || !anyType)) return true;

  if (b.pending && x.kind != clipFiles && !files) {
    status(c).fileNote(tr("本机剪贴板已更新，原文件通知已取消"));
    b.pending.reset();
  }
  c.history.add(*s, c.now(), nullptr, x, c.sessions.version.load());
  announced sent = announceDesktop(c, x, nullptr);
  showLocal(c, x.kind == clipText || x.kind == clipImage ? sent.id : 0);
  if (x.kind == clipFiles)
    status(c).fileNote(trCount("已发出 %d 项通知，等待对端粘贴", static_cast<long long>(x.paths.size()),
                               static_cast<int>(x.paths.size())));
  return true;
}

void receiveUI(clipboardSide& c, const event& e) {
  auto s = c.settings.get();
  if (!e.src || !e.src->ready.load() || !allow(*s, direction::receive, e.src->remote)) return;
  bool clipboardKind = e.x.kind == clipText || e.x.kind == clipImage;
  auto& b = c.board;
  // The clip last written from that computer, delivered again: writing it once more would only
  // change the owner, and after a newer copy here it would undo that copy.
  if (clipboardKind && e.x.id == b.applied.id && e.x.kind == b.applied.kind &&
      e.src->remote.ID == b.appliedFrom && e.x.data == b.applied.data) {
    e.src->answerClip(e.x.id, true);
    return;
  }
  // From a computer that stamps its clips the order is the stamps': an older one is superseded
  // here whenever it arrives, and is neither written nor listed as the newest.
  bool ordered = clipboardKind && e.src->ordered();
  if (ordered && !newerThanShown(b, *e.src, e.x.id)) {
    e.src->answerClip(e.x.id, true);
    return;
  }
  c.history.add(*s, c.now(), e.src, e.x, e.version);
  // Otherwise a newer change on any computer makes older events history-only; the clip itself
  // arrived whole.
  bool current = ordered || e.version == c.sessions.version.load();
  bool done = !current || applyEvent(c, e);
  if (!clipboardKind) return;
  if (current && done) {
    b.appliedFrom = e.src->remote.ID;
    b.applied = e.x;
    // A clip without a stamp counts as made here when it was written: clips stamped before then
    // are older.
    if (ordered) {
      b.shownId = e.x.id;
      b.shownFrom = e.src->remote.ID;
    } else {
      showLocal(c);
    }
  }
  e.src->answerClip(e.x.id, done);
}

bool applyEvent(clipboardSide& c, const event& e) {
  auto& b = c.board;
  if (b.pending && e.x.kind != clipOffer) {
    status(c).fileNote(tr("收到其他剪贴板内容，原文件通知已取消"));
    b.pending.reset();
  }
  bool written = false;
  switch (e.x.kind) {
    case clipText:
      written = c.desk.clearContents() && c.desk.setString(e.x.data, textType);
      if (!written) status(c).say(tr("文字写入失败，请检查剪贴板权限"));
      break;
    case clipImage: {
      auto size = pngHeader(e.x.data);
      if (!size || uint64_t{size->width} * size->height > pngPixelMax) return false;
      written = c.desk.clearContents() && c.desk.setData(e.x.data, pngType);
      if (!written) status(c).say(tr("图片写入失败，请检查剪贴板权限"));
      break;
    }
    case clipOffer: {
      b.pending = e;
      auto name = e.src ? display(*c.settings.get(), e.src->remote) : std::string();
      status(c).setRecent(trCount("来自 %s 的 %d 项，接收后显示名称", e.x.count, name, e.x.count));
      status(c).fileNote(trCount("%s 发来 %d 项，等待在文件管理器粘贴", e.x.count, name, e.x.count));
      return true;
    }
    default:
      return false;
  }
  // Written or not, the count stays in step so the capture step never sends this back.
  b.lastChange = c.desk.changeCount();
  if (written) status(c).say(tr("已更新剪贴板"));
  return written;
}

void pendingUpkeep(clipboardSide& c) {
  auto& p = c.board.pending;
  if (!p) return;
  bool keep = p->src && p->src->ready.load() && p->version == c.sessions.version.load();
  if (keep) keep = p->src->offers(p->x.id);
  if (!keep) p.reset();
}

void restore(clipboardSide& c, const historyItem& h) {
  auto s = c.settings.get();
  if (!valid(h, *s, c.now()) || c.paused.load()) {
    status(c).say(tr("文件通知已失效"));
    return;
  }
  if (h.e.x.kind == clipOffer) {
    event e = h.e;
    e.version = c.sessions.version.load();
    applyEvent(c, e);
    c.host.pasteOffer();
    return;
  }
  c.board.pending.reset();
  c.host.releasePaste();
  sendDesktop(c, clip{}, nullptr);
  showLocal(c);
  if (h.e.x.kind == clipFiles) {
    std::error_code ec;
    for (const auto& p : h.e.x.paths) {
      if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
        status(c).say(tr("文件通知已失效"));
        return;
      }
    }
    bool ok = c.desk.writeFiles(h.e.x.paths);
    c.board.lastChange = c.desk.changeCount();
    status(c).say(ok ? tr("已留在本机") : tr("文件通知已失效"));
    return;
  }
  applyEvent(c, h.e);
}

}  // namespace ferrow
