/*
 * Works out what the window shows from one snapshot of the app. gatherFacts reads sessions,
 * settings and the pause switch once, and the switches and texts are then derived from that
 * snapshot, so they agree within one refresh. The caller adds the nearby facts before asking for
 * actions or texts. Status lines, key state and clipboard access are still read from the
 * controller when the texts are made.
 */
#include "app/window/live.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "core/locale.h"
#include "direct/net/candidate.h"
#include "direct/pairing/pairhello.h"
#include "files/paste/paste.h"

namespace ferrow {

namespace {

// The host name, as the pairing hello shows it to the other computer; read once.
const std::string& ownName() {
  static const std::string name = [] {
    // One byte larger than the size passed to gethostname and filled with zeros, so a cut name
    // still ends in a zero. A failed call gives an empty name, and the subtitle then falls back to
    // other text.
    char buf[HOST_NAME_MAX + 1] = {};
    return ::gethostname(buf, sizeof buf - 1) == 0 ? cleanHostName(buf) : std::string();
  }();
  return name;
}

}  // namespace

windowFacts gatherFacts(controller& c) {
  windowFacts f;
  f.sessions = c.sessions.live();
  f.settings = c.settings.get();
  f.paused = c.paused.load();
  f.home = homeActions(*f.settings, f.sessions, f.paused);
  // The null check matters later too: liveTexts reads the beacon ID through c.direct only when
  // this flag is set.
  f.discoveryWanted = !f.paused && !f.home.connected && c.direct != nullptr;
  f.validOffer = c.clipboard.board.pending && validOffer(c.sessions, *c.clipboard.board.pending);
  f.ownName = ownName();
  return f;
}

windowActions actionsOf(const windowFacts& f) {
  // Filled by position, so the order must follow the fields of windowActions.
  return {f.home.connected, f.home.send, f.home.offer, f.paused, f.nearby};
}

std::string connectedNames(const windowFacts& f) {
  std::vector<std::string> names;
  for (const auto& p : f.sessions) names.push_back(display(*f.settings, p->remote));
  // Sorted so that a new order of the same sessions does not change the text and cause a label to
  // be written again.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : tr("、")) + n;
  return out;
}

std::string hintText(const controller& c, const windowFacts& f) {
  bool connected = f.home.connected;
  if (f.paused) return tr("请先在两端设置相同的同步码并开启同步");
  if (f.nearby && f.nearbyFromTool) return tr("组网列表不代表已运行青岚。配对时请核对两端确认码。");
  if (f.nearby) return tr("选择对方的临时名，配对时核对两端确认码。");
  // The order decides: a connected computer with a pasteable offer skips this row and the next and
  // gets a paste hint, while one without an offer gets the drop hint if it may be sent to.
  if ((!connected || !f.validOffer) && f.home.offer) return tr("拖入文件或文件夹，选择一台设备");
  if ((!connected || !f.validOffer) && connected) return tr("没有可直传的设备，请检查版本和发送权限。");
  if (!connected) return tr("两台电脑的同步码须一致。请在两端核对确认码。");
  if (c.keys.pasteTaken) return tr("Ctrl+V 不可用。请点「粘贴到文件夹…」选择位置。");
  if (c.keys.pasteRegistered) return tr("文件管理器快捷键已就绪，按 Ctrl+V 粘贴。");
  return tr("打开文件管理器中的目标文件夹，按 Ctrl+V 粘贴，或直接选择位置。");
}

std::array<std::string, liveLabelCount> liveTexts(controller& c, const windowFacts& f) {
  std::array<std::string, liveLabelCount> t;
  int count = static_cast<int>(f.sessions.size());
  if (f.paused)
    t[liveHeadline] = tr("已暂停同步");
  else if (f.home.connected)
    t[liveHeadline] = tr("已连接   ·   %s", connectedNames(f));
  else if (f.discoveryWanted)
    t[liveHeadline] = tr("本机临时名   ·   %s", nickname(c.direct->beaconID));
  else
    t[liveHeadline] = tr("等待同组设备连接");

  // The system Tailscale is not asked for this computer's name on this desktop: the host name is
  // what the other computers see. Waiting is said by the status line and the header already.
  if (!f.ownName.empty())
    t[liveSubtitle] = tr("本机   ·   %s", f.ownName);
  else if (f.discoveryWanted)
    t[liveSubtitle] = tr("等待同组设备连接");
  t[liveStatusLine] = c.status.statusLine();
  // A file message is also the status line until something else is said: shown once.
  t[liveFileStatus] = c.status.fileStatus();
  if (t[liveFileStatus] == t[liveStatusLine]) t[liveFileStatus].clear();
  t[liveRecent] = c.status.recentLabel();
  t[liveHint] = hintText(c, f);
  t[liveAccess] = tr("剪贴板访问  ·  %s",
                     c.desk.backgroundClipboard() ? tr("后台同步可用") : tr("仅在青岚窗口在前时可用"));
  if (f.paused)
    t[liveHeader] = tr("●  已暂停");
  else if (f.home.connected)
    t[liveHeader] = tr("●  已连接 %d 台", count);
  else
    t[liveHeader] = tr("●  等待连接");
  return t;
}

std::string headerAccessibleName(const windowFacts& f, const std::string& headerText) {
  if (f.paused || !f.home.connected) return headerText;
  return tr("已连接 %d 台设备", static_cast<int>(f.sessions.size()));
}

}  // namespace ferrow
