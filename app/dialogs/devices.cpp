/*
 * Shows the known and discovered computers as rows, edits the rule of a known one and starts
 * pairing for a discovered one. One working copy of the settings runs through it: manageDevices
 * takes it, deviceRows updates it while building rows and a parallel list of keys, and the row
 * picked in the browser decides between pairing and editRule. The edited copy goes back to the
 * controller through commitSettings at the very end of editRule, so cancelling, declining a
 * question or failing a check on the way drops the edits.
 */
#include "app/dialogs/devices.h"

#include "app/window/home.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <map>
#include <set>

#include <fmt/printf.h>

#include "app/actions.h"
#include "app/tick.h"
#include "app/window/home.h"
#include "base/utf8.h"
#include "core/locale.h"
#include "core/tools.h"
#include "direct/members/members.h"
#include "shell/toolkit.h"

namespace ferrow {
namespace {

const std::string dot = "   ·   ";

// The user's own name wins, then the name in the rule, then the first ten characters of the key,
// so a row has a title even for a device without a stored rule.
std::string shownName(const deviceRule& r, const std::string& key) {
  if (!r.CustomName.empty()) return r.CustomName;
  if (!r.Name.empty()) return r.Name;
  return key.substr(0, 10);
}

std::string addressOf(const node& n) {
  if (!n.PathIP.empty()) return n.PathIP;
  if (!n.DirectIP.empty()) return n.DirectIP;
  return ip(n);
}

// An empty provider has its own text. A key that toolByKey does not find gives an empty string,
// and the row then ends with the separator.
std::string sourceName(const std::string& provider) {
  if (provider.empty()) return tr("局域网发现");
  if (provider == "lan") return tr("局域网");
  if (provider == "tunnel") return tr("虚拟网卡");
  const networkTool* t = toolByKey(provider);
  return t ? t->Name : std::string();
}

// Stands in when the hooks carry no inbox function. In this dialog the result is text for the
// auto-receive question; an empty one leaves the last line of that question blank.
std::string defaultInbox(const desktopSettings& s) {
  if (!s.Inbox.empty()) return s.Inbox;
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return downloads.isEmpty() ? std::string() : downloads.toStdString() + "/Ferrow";
}

// The two-segment choice of how files from the computer are taken.
struct receiveChoice {
  // The three pointers stay null when the editor offers no choice; editRule tests box for that
  // before it reads a button.
  QWidget* box = nullptr;
  QPushButton* ask = nullptr;
  QPushButton* automatic = nullptr;
};

receiveChoice receiveSegments(QWidget* area, bool autoReceive, rect at) {
  receiveChoice r;
  r.box = new QWidget();
  r.box->setAccessibleName(QString::fromStdString(tr("直传接收")));
  r.box->setToolTip(QString::fromStdString(tr("自动接收此设备的文件")));
  auto* row = new QHBoxLayout(r.box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* group = new QButtonGroup(r.box);
  // The pairs hold the addresses of the two members, so the loop stores the new buttons in r
  // itself. Ampersands are doubled because Qt takes a single one in a button text as a shortcut
  // mark.
  for (auto [b, title] : {std::pair{&r.ask, tr("手动确认")}, std::pair{&r.automatic, tr("自动接收")}}) {
    *b = new QPushButton(QString::fromStdString(title).replace('&', QLatin1String("&&")), r.box);
    (*b)->setCheckable(true);
    (*b)->setAutoDefault(false);
    // Qt's button groups are exclusive by default, so checking one segment unchecks the other and
    // reading automatic is enough to know the choice.
    group->addButton(*b);
    row->addWidget(*b);
  }
  (autoReceive ? r.automatic : r.ask)->setChecked(true);
  place(area, r.box, at);
  return r;
}

// Shows the editor, then reads the widgets, checks the result, asks where needed and commits. The
// settings come in by value, so a return before the commit needs no undoing.
void editRule(controller& c, const deviceHooks& hooks, desktopSettings copy, const std::string& key,
              const deviceLine& row, const std::map<std::string, peerPtr>& live) {
  // before stays untouched for the comparisons after the dialog. The contains test matters:
  // operator[] on a missing key would insert an empty rule into the copy.
  const deviceRule before = copy.Devices.contains(key) ? copy.Devices[key] : deviceRule{};
  deviceRule rule = before;
  peerPtr session = live.contains(key) ? live.at(key) : nullptr;
  node n;
  if (session) {
    n = session->remote;
  } else {
    // Without a session the node is rebuilt from the stored rule, because allow() below needs one
    // to judge whether this device may send here.
    n.ID = key;
    n.DirectIP = rule.LastIP;
    n.TailID = rule.Alias;
  }
  std::string shown = shownName(rule, key);
  // Taken once, before the dialog opens. It decides whether the third button exists, so a pressed
  // value of 2 implies that session is not null.
  bool running = session && session->transfers.load() >= 1;

  std::string message = rule.Name + " · " + key.substr(0, 10) + "\n" + row.detail;
  if (session) {
    message += fmt::sprintf(" · %s %d ms", tr("握手耗时"), static_cast<int>(session->handshake.load()));
    if (running) message += "\n" + session->activity.get();
  }
  message += "\n" + tr("修改规则会清空历史。取消传输将断开该设备，重连后请重新粘贴。");

  // The panel must outlive modal(): the fields, boxes and segments placed on it are read after the
  // dialog has closed.
  auto area = panel(ruleEditorHeight);
  column down;
  caption(area.get(), tr("自定义名称"), down.next(7, captionHeight));
  QLineEdit* name = field(area.get(), rule.CustomName, down.next(3, fieldHeight));
  name->setAccessibleName(QString::fromStdString(tr("自定义名称")));
  // The receiving row: its caption at the left, the choice or why there is none at the right.
  rect receiveCaption{0, down.next(12, 24), 145, 24};
  // With a caption 145 wide and a gap of 5, the right side gets panelWidth - 150.
  rect receiveSide = receiveCaption.after(5, panelWidth - receiveCaption.w - 5);
  place(area.get(), label({area.get(), {}}, false, tr("直传接收"), receiveCaption, 13), receiveCaption);
  receiveChoice receive;
  // Judged by the saved rules and not refreshed while the user edits. A direction or group changed
  // in the dialog is checked again before auto-receive is turned on.
  bool mayReceive = !copy.DisableDelivery && allow(copy, direction::receive, n);
  if (!mayReceive) {
    std::string why = copy.DisableDelivery ? tr("禁止接收直传文件") : tr("当前规则禁止接收");
    place(area.get(), label({area.get(), {}}, true, why, receiveSide, 13), receiveSide);
  } else {
    // The segments are 30 high in a row of 24, so they start 4 higher and reach 2 below it.
    receive =
        receiveSegments(area.get(), rule.AutoReceive, {receiveSide.x, receiveSide.y - 4, receiveSide.w, 30});
  }
  QLabel* modeCaption = caption(area.get(), tr("方向"), down.next(10, captionHeight));
  auto names = modes();
  // The list index is the mode value itself, here and when it is read back, so modes() must keep
  // the order of the mode constants.
  QComboBox* mode =
      popup(area.get(), {names.begin(), names.end()}, static_cast<int>(rule.Mode), down.next(2, popupHeight));
  modeCaption->setBuddy(mode);
  mode->setAccessibleName(QString::fromStdString(tr("方向")));
  caption(area.get(), tr("分组"), down.next(5, captionHeight));
  QLineEdit* group = field(area.get(), rule.Group, down.next(2, fieldHeight));
  group->setAccessibleName(QString::fromStdString(tr("分组")));
  caption(area.get(), tr("当前分组，留空为全部"), down.next(5, captionHeight));
  QLineEdit* active = field(area.get(), copy.Active, down.next(3, fieldHeight));
  active->setAccessibleName(QString::fromStdString(tr("当前分组，留空为全部")));
  QLabel* sourceCaption = caption(area.get(), tr("来源"), down.next(5, captionHeight));
  // Index 0 is no fixed source and 1 is this device. Index 2 exists when another device is the
  // current source, so that opening and saving the editor does not replace it.
  std::vector<std::string> sources{tr("全部来源"), tr("只接收此来源")};
  int chosen = 0;
  if (copy.Source == key) {
    chosen = 1;
  } else if (!copy.Source.empty()) {
    const deviceRule* other = copy.Devices.contains(copy.Source) ? &copy.Devices[copy.Source] : nullptr;
    sources.push_back(other ? shownName(*other, copy.Source) : copy.Source.substr(0, 10));
    chosen = 2;
  }
  QComboBox* source = popup(area.get(), sources, chosen, down.next(4, popupHeight));
  sourceCaption->setBuddy(source);
  source->setAccessibleName(QString::fromStdString(tr("来源")));

  // The order fixes the values tested below: 0 saves, 1 cancels, 2 stops the transfer.
  std::vector<std::string> buttons{tr("保存"), tr("取消")};
  if (running) buttons.push_back(tr("取消传输"));
  int pressed = modal(area.get(), shown, message, buttons);
  if (pressed == 2) {
    // The transfer may have ended while the dialog was open; then the session is left connected.
    // Either way the edits are not saved.
    if (session->transfers.load() >= 1) {
      session->Close();
      c.status.say(tr("已取消"));
    }
    return;
  }
  if (pressed != 0) return;

  rule.CustomName = customName(name->text().toStdString());
  // Qt reports -1 for a box without a selection; the clamp turns that into modeBoth.
  rule.Mode = std::clamp<int64_t>(mode->currentIndex(), modeBoth, modeBlocked);
  // Without the choice on screen the stored flag is kept, unless the next line drops it for a mode
  // that does not receive.
  if (receive.box) rule.AutoReceive = receive.automatic->isChecked();
  if (rule.Mode != modeBoth && rule.Mode != modeReceiveOnly) rule.AutoReceive = false;
  // Asked when the device becomes blocked, not when it already was. Cancel comes first, so 1 is
  // the blocking button, and another result abandons the whole edit.
  if (rule.Mode == modeBlocked && before.Mode != modeBlocked) {
    if (modal(nullptr, tr("阻止此设备并断开连接？"), rule.Name, {tr("取消"), tr("阻止设备")}) != 1) return;
  }
  if (rule.Mode == modeBlocked) rule.Reconfirm = true;
  rule.Group = std::string(trimSpace(group->text().toStdString()));
  copy.Active = std::string(trimSpace(active->text().toStdString()));
  // Has to precede the checks below: the group lookup and allow() read the rule from the copy and
  // must see the edited one.
  copy.Devices[key] = rule;
  // An index of 2 matches neither test and leaves the other device as the source.
  int pick = source->currentIndex();
  if (pick == 0) copy.Source.clear();
  if (pick == 1) copy.Source = key;
  // A device that may not send here cannot be the source. Choosing it as source together with
  // send-only therefore saves with no source and shows no message.
  if (copy.Source == key && (rule.Mode == modeSendOnly || rule.Mode == modeBlocked)) copy.Source.clear();
  // The source must belong to the active group, ASCII letter case aside: "Home" passes for "home",
  // "work" is refused. A source without a stored rule counts as having an empty group and is
  // refused too.
  if (!copy.Source.empty() && !copy.Active.empty()) {
    const deviceRule* src = copy.Devices.contains(copy.Source) ? &copy.Devices[copy.Source] : nullptr;
    std::string srcGroup = src ? src->Group : std::string();
    if (asciiLower(srcGroup) != asciiLower(copy.Active)) {
      std::string label = copy.Source.empty()
                              ? tr("全部来源")
                              : (src ? shownName(*src, copy.Source) : copy.Source.substr(0, 10));
      modal(nullptr, tr("请先检查分组和方向"), label, {tr("知道了")});
      return;
    }
  }
  // Turning the flag on needs consent, keeping it on does not. Permission is tested first, with
  // the edited mode, group and source, so the user is not asked about something the rules forbid.
  if (rule.AutoReceive && !before.AutoReceive) {
    if (copy.DisableDelivery || !allow(copy, direction::receive, n)) {
      modal(nullptr, tr("当前规则禁止接收"), shown, {tr("知道了")});
      return;
    }
    std::string folder = hooks.inbox ? hooks.inbox(copy) : defaultInbox(copy);
    std::string ask = shown + " · " + key.substr(0, 12) + "\n" + row.title + "\n" + folder;
    if (modal(nullptr, tr("以后自动保存这台设备发来的文件？"), ask, {tr("取消"), tr("自动接收")}) != 1)
      return;
  }
  // Read again after the dialogs, so group and source are compared with the settings now in force.
  // A new name or auto-receive flag alone does not set clear, which is why renaming keeps the
  // history.
  auto current = c.settings.get();
  bool clear = rule.Mode != before.Mode || rule.Group != before.Group || copy.Active != current->Active ||
               copy.Source != current->Source;
  if (commitSettings(c, copy, clear)) c.status.say(tr("设置已保存"));
}

}  // namespace

std::string customName(std::string_view typed) {
  QString text = QString::fromStdString(std::string(trimSpace(typed)));
  // Counted in code points, since cutting UTF-16 units could split a surrogate pair. Forty letters
  // become 32.
  QList<uint> points = text.toUcs4();
  if (points.size() > static_cast<qsizetype>(customNameMax)) points.resize(customNameMax);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size())
      .toStdString();
}

deviceList deviceRows(controller& c, pairingDialogs& ui, desktopSettings& copy) {
  deviceList list;
  std::map<std::string, peerPtr> live;
  std::set<std::string> liveIDs, connectedIPs;
  for (const auto& p : c.sessions.live()) {
    live[p->remote.ID] = p;
    liveIDs.insert(p->remote.ID);
    connectedIPs.insert(addressOf(p->remote));
    // Each live peer is noted in the copy before visibleIDs and the rule lookups below read it;
    // the caller gets these changes too.
    note(copy, p->remote);
  }
  auto local = c.direct ? c.direct->paths() : std::vector<localPath>{};
  // Lost by a fault or a cut while sync ran: what is copied meanwhile waits for them.
  std::set<std::string> unreachable;
  for (const auto& n : c.sessions.unreachable()) unreachable.insert(n.ID);
  for (const auto& key : visibleIDs(copy, liveIDs)) {
    const deviceRule rule = copy.Devices.contains(key) ? copy.Devices[key] : deviceRule{};
    std::string state, address, routeLine;
    if (auto it = live.find(key); it != live.end()) {
      state = tr("已连接");
      address = addressOf(it->second->remote);
      routeLine = pathText(pathOf(*it->second, local), dot);
    } else {
      // Blocked outranks unreachable, which outranks offline. Address and route come from the rule
      // here, as there is no session to ask.
      state = rule.Mode == modeBlocked    ? tr("已阻止")
              : unreachable.contains(key) ? tr("暂时无法连接")
                                          : tr("离线");
      address = rule.LastIP;
      routeLine = routeText(rule.Route);
    }
    list.rows.push_back({shownName(rule, key) + dot + state,
                         (address.empty() ? "—" : address) + dot + routeLine,
                         tr("设置"),
                         {}});
    list.keys.push_back(key);
  }
  if (ui.d && !c.paused.load()) {
    refreshMembers(*ui.d, false, ui.members);
    for (const auto& cand : ui.d->candidates()) {
      // A computer with a live session already has a row, so a candidate at the same address would
      // list it twice.
      if (connectedIPs.contains(cand->ip)) continue;
      std::string state = cand->provider.empty() ? tr("未配对") : tr("未验证");
      list.rows.push_back(
          {name(*cand) + dot + state, cand->ip + dot + sourceName(cand->provider), tr("配对"), cand});
      // The empty key keeps both lists the same length, so a row index also fits keys.
      list.keys.emplace_back();
    }
  }
  list.sourceLabel = tr("全部来源");
  if (!copy.Source.empty()) {
    const deviceRule* src = copy.Devices.contains(copy.Source) ? &copy.Devices[copy.Source] : nullptr;
    list.sourceLabel = src ? shownName(*src, copy.Source) : copy.Source.substr(0, 10);
  }
  return list;
}

void manageDevices(controller& c, pairingDialogs& ui, const deviceHooks& hooks) {
  c.nextRefresh = {};
  desktopTick(c, c.sessions.live());
  // Copied after the tick, so that settings the tick may store are part of what gets edited.
  desktopSettings copy = *c.settings.get();
  std::map<std::string, peerPtr> live;
  for (const auto& p : c.sessions.live()) live[p->remote.ID] = p;
  deviceList list = deviceRows(c, ui, copy);
  std::string text = tr("来源 · %s", list.sourceLabel) + "\n" +
                     tr("名称仅本机可见，留空恢复原名。离线设备显示上次连接的 IP 和方式。");
  int row = deviceBrowser(tr("设备与传输"), text, list.rows);
  // A negative result means that no row was chosen.
  if (row < 0) return;
  const deviceLine& chosen = list.rows[static_cast<std::size_t>(row)];
  // Tested before the key is used, because discovered rows carry an empty one.
  if (chosen.candidate) {
    if (hooks.firstPage) hooks.firstPage();
    if (!ui.pairing || !ui.pairing->pairCandidate(chosen.candidate))
      c.status.say(tr("附近设备已变化，请重新选择。"));
    return;
  }
  editRule(c, hooks, copy, list.keys[static_cast<std::size_t>(row)], chosen, live);
}

}  // namespace ferrow
