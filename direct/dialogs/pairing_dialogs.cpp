/*
 * Puts the user's decisions about pairing into modal dialogs. A question goes one of two ways: a
 * node with a direct address gets a confirmation with its code each time, while a node without one
 * is looked up in the approval files and this run's refusals before the user is asked. The
 * add-device dialog is a loop that rebuilds its candidate list on each pass and hands the picked
 * computer or the typed address to the pairing service. Dialog results are button indexes, so the
 * order of the button texts and the comparisons after them belong together.
 */
#include "direct/dialogs/pairing_dialogs.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <map>

#include "base/crypto.h"
#include "base/files.h"
#include "base/utf8.h"
#include "core/locale.h"
#include "direct/net/adapters.h"
#include "direct/net/candidate.h"
#include "direct/net/ipv4.h"
#include "shell/toolkit.h"

namespace ferrow {

namespace {

constexpr std::string_view approvalContent = "ok";

// Both an unset hook and an empty answer mean that the user gave no name; callers then fall back
// to label().
std::string given(const pairingDialogs& ui, const node& n) {
  return ui.givenName ? ui.givenName(n) : std::string();
}

bool directPairing(const pairingDialogs& ui, const node& n, const std::function<bool()>& withdrawn) {
  // With its address, so that two computers of one name are told apart.
  std::string name = given(ui, n);
  name = name.empty() ? label(n) : name + " (" + n.DirectIP + ")";
  std::string message = tr("%s 请求同步剪贴板和文件。\n\n确认码    %s", name, n.Digits) +
                        tr("\n\n请核对另一台电脑显示的确认码。仅在两端一致且信任对方时允许。");
  // Allow is button 1. Any other result, including a dialog closed because the question was
  // withdrawn, refuses.
  return modal(nullptr, tr("青岚 · 配对确认"), message, {tr("拒绝"), tr("允许")}, withdrawn) == 1;
}

// The order matters: a stored approval wins over a refusal from this run, and the user is asked
// only when neither exists.
bool otherAccount(pairingDialogs& ui, const node& n, const std::function<bool()>& withdrawn) {
  accountApprovals& a = ui.approvals;
  std::filesystem::path file = a.file(n);
  std::error_code ec;
  // With the error code overload a file system error does not throw; it counts as "no approval",
  // so the user is asked.
  if (std::filesystem::exists(file, ec)) return true;
  if (a.declined.contains(file.string())) return false;
  std::string name = given(ui, n);
  std::string message =
      tr("%s (%s) 请求加入剪贴板同步。仅允许自己信任的设备。", name.empty() ? label(n) : name, ip(n));
  int pressed = modal(nullptr, tr("确认其他账号的设备"), message, {tr("拒绝"), tr("允许")}, withdrawn);
  if (pressed == 1) {
    // Not written: approved for this answer only, asked again next time.
    (void)desktopWrite(file, approvalContent);
    return true;
  }
  // Only an explicit press on the refuse button is remembered. A dialog that ends otherwise
  // refuses this one time, and the next question shows it again.
  if (pressed == 0) a.declined.insert(file.string());
  return false;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

// The lines depend on what is known: no own address and no candidates each get their own wording,
// and a single candidate with a provider is enough to add the note about VPN member lists.
std::string addDeviceMessage(directNet& d, const std::vector<candidatePtr>& offered) {
  auto own = d.ownIPs();
  std::string m =
      tr("本机临时名   ·   %s", nickname(d.beaconID)) + "\n" +
      (own.empty() ? tr("本机没有局域网 IPv4 地址") : tr("本机 IPv4   %s", joined(own, tr("、")))) +
      tr("\n选择局域网设备，或输入对方的 IPv4 地址。两端使用相同配对码。");
  if (offered.empty()) return m + tr("\n尚未发现设备，可稍后刷新。");
  if (std::any_of(offered.begin(), offered.end(), [](const candidatePtr& c) { return !c->provider.empty(); }))
    m += "\n" + tr("组网列表不代表已运行青岚。配对时请核对两端确认码。");
  return m;
}

// The rows of the offered computers in a scroll area; a row's button picks its computer and ends
// the dialog.
void candidateList(QWidget* area, const std::vector<candidatePtr>& offered, candidatePtr& picked) {
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  place(area, scroll, {0, candidateListTop, panelWidth, candidateListHeight});

  // The content is as high as its rows, so the scroll bar shows only when they overflow the list;
  // a single row sits in the middle.
  int rows = static_cast<int>(offered.size());
  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  // Two rows need 108 and overflow the 96-high list, so the bar appears; one row needs 54, and the
  // content is stretched to 96 to leave room for centring it.
  content->setFixedSize(candidateRowWidth, std::max(rows * candidateRowHeight, candidateListHeight));
  // The list is captured by copy, so the row indexes stay tied to these records; picked is a
  // reference and must outlive the dialog.
  pane p{content, [&picked, offered](QAbstractButton* b, int index) {
           if (index < 0 || index >= static_cast<int>(offered.size())) return;
           picked = offered[static_cast<std::size_t>(index)];
           endModal(b);
         }};
  // A single row starts at (96 - 54) / 2 = 21.
  int top = rows == 1 ? (candidateListHeight - candidateRowHeight) / 2 : 0;
  for (int i = 0; i < rows; ++i) {
    const candidate& c = *offered[static_cast<std::size_t>(i)];
    // The index passed here is the one the pane's callback receives on a click, so it must be the
    // position in offered.
    deviceRow(p, name(c), detail(c), tr("配对"), i,
              rect{0, top, candidateRowWidth, candidateRowHeight}.nth(i));
  }
  scroll->setWidget(content);
}

}  // namespace

// The file name depends on the code as well as the ID, so after a change of the sync code the
// earlier approvals no longer match. Hashing also keeps characters of the ID out of the name.
std::filesystem::path accountApprovals::file(const node& n) const {
  sha256Digest h = sha256(code + ":" + n.ID);
  return folder / ("trusted-" + asciiLower(hexUpper(h.data(), h.size())));
}

// While paused, the refusal comes without a dialog and is not noted as declined, so the same
// computer can be asked about later.
bool answer(pairingDialogs& ui, const question& q) {
  if (ui.paused.load()) return false;
  // A question whose asker gave up (its time ran out, or its connection went) closes as declined.
  auto withdrawn = [&q] { return q.withdrawn(); };
  if (!q.n.DirectIP.empty()) return directPairing(ui, q.n, withdrawn);
  return otherAccount(ui, q.n, withdrawn);
}

void addDevice(pairingDialogs& ui) {
  if (ui.paused.load() || !ui.d || !ui.pairing) {
    modal(nullptr, tr("暂时无法配对"), tr("请开启同步并检查本机配对身份。"), {tr("知道了")});
    return;
  }
  directNet& d = *ui.d;
  std::string text;  // what the user typed stays when the dialog comes back
  for (;;) {
    refreshMembers(d, false, ui.members);
    std::vector<candidatePtr> offered = d.candidates();

    candidatePtr picked;
    auto area = panel(offered.empty() ? addDeviceHeight : addDeviceListHeight);
    if (!offered.empty()) candidateList(area.get(), offered, picked);
    // Below the list the field starts at 2 + 96 + 9 = 107; without a list it moves up to 5.
    int addressTop = offered.empty() ? 5 : candidateListTop + candidateListHeight + 9;
    QLineEdit* address = field(area.get(), text, addressTop);
    address->setPlaceholderText(QString::fromStdString(tr("对方 IPv4")));
    // The delay of 0 postpones the call until the dialog's event loop runs. Passing the field as
    // context drops the call if the field is destroyed first.
    QTimer::singleShot(0, address, [address] { address->setFocus(); });
    int pressed =
        modal(area.get(), tr("添加设备"), addDeviceMessage(d, offered), {tr("配对"), tr("刷新"), tr("取消")});
    // Read before the area is released, because the field belongs to it.
    text = address->text().toStdString();
    area.reset();

    if (picked) {
      if (ui.firstPage) ui.firstPage();
      if (!ui.pairing->pairCandidate(picked)) d.status.say(tr("附近设备已变化，请重新选择。"));
      return;
    }
    if (pressed == 1) {
      refreshMembers(d, true, ui.members);
      continue;
    }
    // Besides pairing (0) and refreshing (1), every result leaves the dialog: cancel and a closed
    // window alike.
    if (pressed != 0) return;
    std::string ip4 = hostIPv4(text);
    auto own = d.ownIPs();
    // An own address is refused like an invalid one. Both lead to the notice below, and the next
    // pass shows the dialog again with the typed text.
    if (validIP(ip4) && std::find(own.begin(), own.end(), ip4) == own.end()) {
      if (ui.firstPage) ui.firstPage();
      ui.pairing->pair(ip4, {});
      return;
    }
    modal(nullptr, tr("请输入另一台电脑的 IPv4 地址"), "", {tr("知道了")});
  }
}

}  // namespace ferrow
