// The receiving settings of direct send, built with the view toolkit.
#include <QCheckBox>
#include <QWidget>

#include "core/locale.h"
#include "files/panels/board.h"
#include "shell/toolkit.h"

namespace ferrow {

// Each pass builds the dialog afresh from a private copy of the settings, so ticks made before a
// trip to the folder panel are still there afterwards. Cancel drops the copy.
void parcelPrefs(parcelPanels& ui) {
  desktopSettings copy = *ui.settings.get();
  for (;;) {
    auto area = panel(118);
    column down;
    caption(area.get(), tr("设备与传输") + " → " + tr("直传接收"), down.next(4, captionHeight));
    QCheckBox* block =
        checkbox(area.get(), tr("禁止接收直传文件"), copy.DisableDelivery, down.next(4, checkboxHeight));
    QCheckBox* notice =
        checkbox(area.get(), tr("接收完成后通知"), !copy.QuietDelivery, down.next(4, checkboxHeight));
    QCheckBox* open =
        checkbox(area.get(), tr("接收完成后打开文件夹"), copy.OpenFolder, down.next(4, checkboxHeight));
    std::string shown = copy.Inbox.empty() ? ui.inbox(copy) : copy.Inbox;
    int b = modal(area.get(), tr("接收设置"), shown, {tr("保存"), tr("选择…"), tr("取消")});
    if (b != 0 && b != 1) return;
    // Read back before the branch, since choosing a folder rebuilds the dialog from the copy. The
    // notice box is inverted: ticked gives QuietDelivery false.
    copy.DisableDelivery = block->isChecked();
    copy.QuietDelivery = !notice->isChecked();
    copy.OpenFolder = open->isChecked();
    if (b == 0) {
      if (ui.commit) ui.commit(copy);
      return;
    }
    openOptions o;
    o.files = false;
    o.folders = true;
    o.createFolders = true;
    o.message = tr("接收设置");
    auto chosen = ui.desk.openPanel(o);
    // A dismissed panel or a path that is not absolute leaves Inbox as it was, and the dialog
    // comes back either way.
    if (!chosen.empty() && !chosen.front().empty() && chosen.front()[0] == '/') copy.Inbox = chosen.front();
  }
}

}  // namespace ferrow
