// Choosing what to send and to which computer.
#include <filesystem>

#include <fmt/format.h>

#include "core/locale.h"
#include "files/panels/board.h"

namespace ferrow {
namespace {

void noDirectSend(desktop& desk) {
  desk.alert(tr("文件直传"), tr("直传需要双方开启同步并使用 1.2.1 或更新版本。"), {tr("知道了")});
}

// The files offer to that computer alone, for it to paste.
void offerForPaste(parcelPanels& ui, const std::vector<std::string>& paths, const peerPtr& p) {
  if (ui.host.offerTo(paths, p))
    ui.status.fileNote(tr("文件已就绪，粘贴时才传输"));
  else
    ui.status.say(tr("连接已断开，请重新选择"));
}

}  // namespace

void pickParcel(parcelPanels& ui, bool foldersOnly) {
  openOptions o;
  o.files = !foldersOnly;
  o.folders = true;
  o.multiple = true;
  o.message = tr("文件直传");
  ui.desk.activate();
  auto paths = ui.desk.openPanel(o);
  if (paths.empty() || paths.size() > static_cast<std::size_t>(offerCountMax)) return;
  parcelChoose(ui, paths, false);
}

void parcelService(parcelPanels& ui, const std::vector<std::string>& paths) {
  if (paths.empty() || ui.paused.load()) {
    ui.desk.alert(tr("文件直传"), tr("没有可用连接"), {tr("知道了")});
    return;
  }
  parcelChoose(ui, paths, false);
}

void parcelChoose(parcelPanels& ui, const std::vector<std::string>& paths, bool fromDrop) {
  if (paths.empty()) return;
  auto s = ui.settings.get();
  std::vector<peerPtr> candidates;
  for (const auto& p : ui.sessions.live())
    if (p->ready && allow(*s, direction::send, p->remote) && (fromDrop || p->parcels.capable))
      candidates.push_back(p);
  if (candidates.empty() || ui.paused.load()) {
    noDirectSend(ui.desk);
    return;
  }

  // One dialog: the computers, each with its address and route so that two of one name differ, and
  // Send as the default.
  alertRequest pick;
  pick.title = tr("发送到设备");
  pick.message =
      trCount("%s · %d 项", static_cast<int>(paths.size()),
              std::filesystem::path(paths.front()).filename().string(), static_cast<int>(paths.size())) +
      "\n" + tr("由接收方选择保存位置，不改变剪贴板。");
  pick.buttons = {tr("确认发送"), tr("取消")};
  if (fromDrop) pick.buttons.push_back(tr("供对方粘贴"));
  popUpList rows;
  for (const auto& p : candidates) rows.items.push_back(target(*s, p->remote));
  pick.popUp = std::move(rows);
  ui.desk.activate();
  alertAnswer a = ui.desk.runAlert(pick);
  if ((a.button != 0 && a.button != 2) || a.selected < 0 ||
      static_cast<std::size_t>(a.selected) >= candidates.size() || ui.paused.load())
    return;
  peerPtr chosen = candidates[static_cast<std::size_t>(a.selected)];
  if (a.button == 2) {
    offerForPaste(ui, paths, chosen);
    return;
  }
  if (chosen->parcels.capable) {
    if (ui.parcels.deliver(chosen, paths))
      ui.host.showPage(windowPage::transfers);
    else
      ui.status.say(tr("连接已断开，请重新选择"));
    return;
  }
  // Only a drop lists a computer without direct send: it can still paste.
  s = ui.settings.get();
  if (ui.desk.alert(target(*s, chosen->remote), tr("直传需要双方开启同步并使用 1.2.1 或更新版本。"),
                    {tr("取消"), tr("供对方粘贴")}) == 1)
    offerForPaste(ui, paths, chosen);
}

}  // namespace ferrow
