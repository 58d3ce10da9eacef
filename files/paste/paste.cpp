/*
 * Turns a pending file offer into a request for its files, and in the other direction offers local
 * paths to the group. A paste takes its folder from the file manager or from a panel, and both
 * ways end in startPaste, which asks the offering peer. The offer is checked before the query or
 * panel and again in startPaste, because it can lapse while the user decides. Results mostly
 * appear as the file note, and lastFolder carries the accepted folder over to the next chooser.
 */
#include "files/paste/paste.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "core/locale.h"
#include "core/settings.h"
#include "files/parcels/inbox.h"

namespace ferrow {
namespace {

void note(pasteFlow& f, const std::string& text) {
  f.sessions.status.fileNote(text);
}

// Where the folder chooser starts: the last folder pasted into, else the receiving folder, or the
// nearest folder above it that exists (never the process's working directory).
std::string startFolder(const pasteFlow& f) {
  std::filesystem::path folder = f.lastFolder.empty() ? inboxPath(*f.sessions.settings.get()) : f.lastFolder;
  std::error_code ec;
  // With /d/new/Ferrow configured and only /d present, two steps up give /d. A relative path skips
  // the loop and yields an empty string.
  for (; folder.is_absolute(); folder = folder.parent_path()) {
    if (std::filesystem::is_directory(folder, ec)) return folder.string();
    // The root is its own parent, so without this the loop would never end when even the root
    // fails the directory test.
    if (folder == folder.parent_path()) break;
  }
  return {};
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  auto first = s.find_first_not_of(space);
  if (first == s.npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

}  // namespace

bool validOffer(sessionHub& h, const event& offer) {
  const peerPtr& p = offer.src;
  // The source is tested first because the later conditions dereference it; an empty event has
  // none.
  if (!p || offer.x.kind != clipOffer || h.paused.load() || !p->ready) return false;
  if (!allow(*h.settings.get(), direction::receive, p->remote) || offer.version != h.version.load())
    return false;
  return p->offers(offer.x.id);
}

void startPaste(pasteFlow& f, const std::string& path, const event& offer) {
  if (!validOffer(f.sessions, offer)) return note(f, tr("文件通知已失效，请在来源电脑重新复制"));
  if (path.empty() || path[0] != '/') return note(f, tr("没有找到本地目录，请点「粘贴到文件夹…」"));
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as a destination.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return note(f, tr("目标目录无法访问，请点「粘贴到文件夹…」"));
  if (!offer.src->pull(path, offer.x)) return note(f, tr("文件已失效或正在接收"));
  // Stored only once pull has accepted, so a refused paste does not change where the chooser
  // starts.
  f.lastFolder = path;
  note(f, tr("已向来源请求文件"));
}

void chooseFolder(pasteFlow& f, std::optional<event> offer) {
  if (!offer || !validOffer(f.sessions, *offer)) {
    f.desk.alert(tr("没有待接收的文件"),
                 tr("请先在已连接的电脑上重新复制文件或文件夹。\n") + f.sessions.status.fileStatus(),
                 {tr("知道了")});
    return;
  }
  f.host.releaseKey();
  f.desk.activate();
  openOptions o;
  o.files = false;
  o.folders = true;
  o.multiple = false;
  o.createFolders = true;
  o.prompt = tr("粘贴到这里");
  o.message = trCount("从已配对电脑接收 %d 项", offer->x.count, offer->x.count);
  o.folder = startFolder(f);
  auto chosen = f.desk.openPanel(o);
  if (chosen.empty()) return;
  std::string path;
  // A choice that is not absolute leaves path empty, which startPaste answers with a note.
  if (!chosen.front().empty() && chosen.front()[0] == '/')
    path = std::filesystem::path(chosen.front()).lexically_normal().string();
  // Normalizing keeps a trailing slash, so "/a/b/" becomes "/a/b" here, while "/" itself stays.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  startPaste(f, path, *offer);
}

void fileManagerPaste(pasteFlow& f, std::optional<event> pending) {
  if (!pending || !validOffer(f.sessions, *pending)) return;
  if (!f.host.fileManagerInFront()) return;
  fileManagerTarget target = f.desk.fileManagerFolder();
  // The query can take a moment: the user may have left the file manager meanwhile.
  if (!f.host.fileManagerInFront()) return note(f, finderReason(focusChanged));
  // No error but no absolute folder either falls through to the chooser without an alert.
  if (target.error == 0 && target.folder.starts_with('/')) return startPaste(f, target.folder, *pending);
  // Only Nautilus says which folder it shows; where the file manager does not, the chooser is the
  // way, at once. A question that failed is told before the chooser is offered.
  if (target.error != 0) {
    std::string why = finderReason(target.error);
    note(f, why);
    int button = f.desk.alert(tr("无法读取文件管理器的目标文件夹"),
                              trimmed(why) + tr("\n你仍可直接选择接收位置，文件只会在确认位置后下载。"),
                              {tr("选择文件夹"), tr("取消")});
    // Button 0 is the first label, choosing a folder; any other answer ends the paste with the
    // note already set.
    if (button != 0) return;
  }
  chooseFolder(f, std::move(pending));
}

std::string finderReason(int code) {
  switch (code) {
    case 0:
      return tr("本次访问成功");
    case focusChanged:
      return tr("窗口已切换，请回到目标文件夹再粘贴。");
    case fileManagerRefused:
      return tr("文件管理器拒绝了查询，请手动选择接收位置。");
    case fileManagerUnreadable:
      return tr("请打开普通本地文件夹，或手动选择接收位置。");
    case fileManagerTimedOut:
      return tr("文件管理器响应超时，请重试。");
    case fileManagerBusGone:
      return tr("文件管理器未运行或未响应。");
    default:
      return tr("文件管理器返回错误 %d，可手动选择接收位置。", code);
  }
}

void chooseSource(pasteFlow& f) {
  sessionHub& h = f.sessions;
  if (h.paused.load() || h.live().empty()) {
    f.desk.alert(tr("没有可用连接"), tr("请先开启同步，确认窗口显示已连接至少 1 台设备。"), {tr("知道了")});
    return;
  }
  f.host.releaseKey();
  f.desk.activate();
  openOptions o;
  o.files = true;
  o.folders = true;
  o.multiple = true;
  o.prompt = tr("供同组设备粘贴");
  o.message = tr("所选文件和文件夹只在同组电脑请求粘贴时才会传输。");
  auto chosen = f.desk.openPanel(o);
  if (chosen.empty()) return;
  // Counted before relative paths are dropped: 50,000 choices pass, 50,001 are refused.
  if (chosen.size() > sourceItemsMax) return h.status.say(tr("单次最多选择 5 万项"));
  std::vector<std::string> paths;
  for (const auto& p : chosen)
    if (!p.empty() && p[0] == '/') paths.push_back(std::filesystem::path(p).lexically_normal().string());
  if (paths.empty()) return note(f, tr("请选取本地文件或文件夹"));
  // The last connection may have gone while the panel was open.
  if (h.live().empty()) return h.status.say(tr("连接已断开，请重新选择"));
  f.host.offerFiles(paths);
  note(f, trCount("已发出 %d 项文件通知，等待对端粘贴", static_cast<long long>(paths.size()),
                  static_cast<int>(paths.size())));
}

}  // namespace ferrow
