/*
 * Runs the remote-connection dialog as a loop: a pass builds a fresh panel from the current
 * networks and candidates, shows it modally, then acts on the picked computer or on the index of
 * the pressed button. Whether direct networking is present and not paused is sampled once per
 * pass, and that sample fixes both the button layout and what an index means. The panel is
 * released before a pick or button is acted on, so follow-up dialogs never stack on it. In the
 * loop, continue shows a newly built panel and return leaves the dialog.
 */
#include "direct/dialogs/network_panel.h"

#include <QLabel>
#include <QUrl>
#include <algorithm>

#include "base/utf8.h"
#include "core/locale.h"
#include "core/tools.h"
#include "direct/dialogs/network_check.h"
#include "direct/members/members.h"
#include "shell/toolkit.h"

namespace ferrow {
namespace {

// Top to bottom: the own networks, the caption of the discovered computers and their list.
constexpr rect pathListPlace{0, 2, panelWidth, 112};
// Derived from the list above it, so changing the height of the networks list moves the caption
// and the computers list along with it.
constexpr int discoveryCaptionTop = pathListPlace.bottom() + 12;
constexpr rect panelListPlace{0, discoveryCaptionTop + captionHeight + 8, panelWidth, 128};

// An empty result means "no label": a key that the tool table lacks, or a keyless adapter that
// ordinaryAdapter() rejects, such as docker0. The key "tunnel" is answered before the table
// lookup.
std::string classLabel(const localPath& p) {
  if (p.key == "tunnel") return tr("虚拟网卡");
  if (!p.key.empty()) {
    const networkTool* t = toolByKey(p.key);
    return t ? t->Name : std::string();
  }
  return ordinaryAdapter(p.adapter) ? tr("局域网") : std::string();
}

QLabel* textLine(QWidget* parent, const std::string& text, rect r, int size, bool bold) {
  QLabel* l = label({parent, {}}, bold, {}, r, size);
  line(l, text);
  return l;
}

// The own networks, one 54-high row each: the adapter, then the network and the address.
void pathList(QWidget* area, const std::vector<localPath>& paths) {
  // The notice takes the list's place, and no scroll area is created in this case.
  if (paths.empty()) {
    caption(area, tr("没有可用连接"), pathListPlace.y);
    return;
  }
  QScrollArea* list = discoveryScroll(area, pathListPlace);
  int count = static_cast<int>(paths.size());
  auto* content = new QWidget();
  content->setFixedSize(networkRowWidth, std::max(count, 1) * discoveryRowHeight);
  for (int i = 0; i < count; ++i) {
    const localPath& p = paths[static_cast<std::size_t>(i)];
    // The title across the row, below it the network at the left and the address at the right, on
    // the network's line.
    rect band = rect{0, 0, networkRowWidth, discoveryRowHeight}.nth(i);
    rect title{band.x + 4, band.y + 6, band.w - 8, lineHeight};
    // Network and address share the title's width: in a 438-wide row the title has 430, split into
    // 211 for the network, a gap of 4 and 215 for the address.
    rect subnet{title.x, title.bottom() + 3, band.w / 2 - 8, 19};
    pane row{content, {}};
    // The line belongs to the top of a row, so the first row goes without one.
    if (i > 0) rule(row, {band.x, band.y, band.w, 1});
    textLine(content, pathTitle(p), title, 14, true);
    textLine(content, p.subnet(), subnet, 12, false);
    QLabel* address = textLine(content, p.ip, subnet.after(4, band.w / 2 - 4), 12, false);
    // setAlignment() replaces both directions at once, so the vertical part has to be named too;
    // the address must stay level with the network beside it.
    address->setAlignment(Qt::AlignRight | Qt::AlignTop);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  list->setWidget(content);
}

}  // namespace

std::string pathTitle(const localPath& p) {
  std::string cls = classLabel(p);
  // The comparison ignores ASCII case: label "ZeroTier" is found in "zerotier-one", which then
  // stands alone, while "ztabc123" gets the label in front.
  if (cls.empty() || asciiLower(p.adapter).find(asciiLower(cls)) != std::string::npos) return p.adapter;
  return cls + "  ·  " + p.adapter;
}

// A row's index must equal its tool's index, because networkPanel() turns the clicked row back
// into a tool by position. That is why one bad address empties the whole list instead of being
// skipped.
std::vector<deviceLine> downloadRows(const std::vector<networkTool>& tools) {
  std::vector<deviceLine> rows;
  for (const networkTool& t : tools) {
    QUrl url(QString::fromStdString(t.URL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    rows.push_back(
        {t.Name + (t.Windows ? "   ·   Windows" : ""), url.host().toStdString(), tr("官方下载"), {}});
  }
  return rows;
}

void networkPanel(pairingDialogs& ui, const networkPanelHooks& hooks) {
  for (;;) {
    // Kept for the whole pass: the pause flag may change while the dialog is open, but a pressed
    // index has to be read against the buttons that were shown.
    bool usable = !ui.paused.load() && ui.d;
    auto area = panel(networkPanelHeight);
    pathList(area.get(), ui.d ? ui.d->paths() : localPaths());
    caption(area.get(), tr("自动发现"), discoveryCaptionTop);

    candidatePtr picked;
    std::string text;
    std::vector<std::string> buttons;
    if (usable) {
      refreshMembers(*ui.d, false, ui.members);
      std::vector<candidatePtr> offered = ui.d->candidates();
      std::vector<std::string> busy =
          hooks.sessionAddresses ? hooks.sessionAddresses() : std::vector<std::string>{};
      // Matching is by address alone, so a computer with a live session is left out whatever its
      // name.
      std::erase_if(offered, [&](const candidatePtr& c) {
        return std::find(busy.begin(), busy.end(), c->ip) != busy.end();
      });
      if (offered.empty()) {
        caption(area.get(), tr("等待同组设备连接"), panelListPlace.y);
      } else {
        QScrollArea* list = discoveryScroll(area.get(), panelListPlace);
        // The callback writes through a reference to this pass's variable and then ends the
        // dialog, so the choice is set by the time modal() returns.
        discoveryRows(list, offered, networkRowWidth, [&picked](QAbstractButton* b, const candidatePtr& c) {
          picked = c;
          endModal(b);
        });
      }
      text = tr("已自动识别网络。选择电脑即可配对，优先使用局域网。");
      buttons = {tr("设备与传输"), tr("官方下载"), tr("内置 Tailscale"), tr("找不到设备？"), tr("刷新"),
                 tr("检查网络…"),  tr("取消")};
    } else {
      text = tr("请先在两端设置相同的同步码并开启同步");
      buttons = {tr("刷新"), tr("官方下载"), tr("检查网络…"), tr("取消")};
    }
    int pressed = modal(area.get(), tr("异地连接"), text + "\n\n" + tr("已识别的网络"), buttons);
    area.reset();

    // Checked before the button index, since a click on a row ends the dialog without one of the
    // panel's own buttons.
    if (picked) {
      // The candidate may have vanished or been replaced while the panel was open; pairCandidate()
      // then returns false and the status line tells the user.
      bool started = usable && ui.pairing && ui.pairing->pairCandidate(picked);
      if (!started && ui.d) ui.d->status.say(tr("附近设备已变化，请重新选择。"));
      return;
    }
    // Before "取消" in either layout; the panel shows again after it.
    if (pressed == (usable ? 5 : 2)) {
      networkCheck(ui);
      continue;
    }
    switch (pressed) {
      case 0:
        if (!usable) continue;  // "刷新"
        if (hooks.manageDevices) hooks.manageDevices();
        return;
      case 1: {
        std::vector<deviceLine> rows = downloadRows();
        if (rows.empty()) return;
        int row = deviceBrowser(tr("官方下载"), tr("点击前往官网，不会自动安装。"), rows);
        // Leaving the download list without a choice leads back to the panel.
        if (row < 0) continue;
        const std::string& url = networkTools()[static_cast<std::size_t>(row)].URL;
        // With no hook, or when no browser took the address, it is shown as text so the user can
        // still reach it.
        if (!hooks.openURL || !hooks.openURL(url)) modal(nullptr, tr("官方下载"), url, {tr("知道了")});
        return;
      }
      case 2:
        if (!usable) return;
        if (hooks.remoteAccess)
          hooks.remoteAccess();
        else
          modal(nullptr, tr("内置 Tailscale"), tr("此版本尚未包含远程访问。"), {tr("知道了")});
        return;
      case 3:
        if (usable) addDevice(ui);
        return;
      case 4:
        // The short layout has no fifth button; the check also keeps the dereference of ui.d below
        // to usable passes.
        if (!usable) return;
        refreshMembers(*ui.d, true, ui.members);
        continue;
      default:
        return;
    }
  }
}

}  // namespace ferrow
