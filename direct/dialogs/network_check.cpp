/*
 * Runs the network check as a loop of modals: ask for an address, wait while a task works, show
 * the findings, then stop, run again or go on to adding a device. The main thread builds the setup
 * before the task starts, and the task hands its results back through a shared, locked checkRun
 * that the waiting modal watches. The results panel is laid out by hand from top to bottom, with
 * each row reporting its height so that the next one can be placed below it.
 */
#include "direct/dialogs/network_check.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/locale.h"
#include "direct/dialogs/discovery.h"
#include "direct/net/ipv4.h"
#include "shell/toolkit.h"

namespace ferrow {
namespace {

constexpr int resultsHeight = 400;

QString qtext(const std::string& s) {
  return QString::fromStdString(s);
}
constexpr int rowGap = 10;
constexpr int markWidth = 18;
constexpr int copyWidth = 84;
constexpr int fixHeight = 28;

// What the task hands back to the main thread.
struct checkRun {
  // Guards results, which the task writes and the main thread reads. The optional stays unset
  // until the check is over, so even an empty list of results counts as done.
  std::mutex mu;
  std::optional<std::vector<checkResult>> results;
  bool done() {
    std::lock_guard lock(mu);
    return results.has_value();
  }
};

QColor markColor(bool holds) {
  return holds ? rgb(52, 199, 89) : rgb(255, 149, 0);
}

// One row: the mark and the check's title, the finding, and the fix with its copy button; the
// row's height.
int resultRow(QWidget* content, const checkResult& r, int top, int width) {
  pane p{content, {}};
  rect head{0, top, width, 22};
  QLabel* mark = label(p, true, r.holds() ? "✓" : "✗", {head.x, head.y, markWidth, head.h}, 14);
  QPalette pal = mark->palette();
  pal.setColor(QPalette::WindowText, markColor(r.holds()));
  mark->setPalette(pal);
  mark->setAccessibleName(qtext(r.holds() ? tr("正常") : tr("有问题")));
  label(p, true, checkTitle(r.kind), {head.x + markWidth, head.y, width - markWidth, head.h}, 14);
  rect body{markWidth, head.bottom() + 2, width - markWidth, 18};
  QLabel* text = label(p, false, r.text, body, 12);
  text->setForegroundRole(QPalette::WindowText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The finding may wrap to several lines, so its real height is known only once the width is
  // fixed; everything below hangs on it. With one line of 18 the row is 22 + 2 + 18 = 42 high, and
  // a fix adds 4 + 28 to make 74.
  body.h = std::max(body.h, text->heightForWidth(body.w));
  text->setGeometry(body.q());
  int bottom = body.bottom();
  if (!r.fix.empty()) {
    rect fixPlace{body.x, bottom + 4, body.w - copyWidth - 8, fixHeight};
    auto* command = new QLineEdit(qtext(r.fix), content);
    command->setReadOnly(true);
    command->setAccessibleName(qtext(tr("修复命令 · %s", checkTitle(r.kind))));
    command->setCursorPosition(0);
    command->setGeometry(fixPlace.q());
    QPushButton* copy = button(p, 0, tr("复制"), fixPlace.after(8, copyWidth));
    copy->setAccessibleName(qtext(tr("复制 · %s", checkTitle(r.kind))));
    // Copied for the click handler, which runs later and must not depend on the reference r.
    std::string fix = r.fix;
    QObject::connect(copy, &QPushButton::clicked, copy,
                     [fix] { QGuiApplication::clipboard()->setText(qtext(fix)); });
    bottom = fixPlace.bottom();
  }
  return bottom - top;
}

enum class resultChoice { again, addByAddress, done };

resultChoice showResults(const std::vector<checkResult>& results, bool offerAdd) {
  auto area = panel(resultsHeight);
  QScrollArea* scroll = discoveryScroll(area.get(), {0, 0, panelWidth, resultsHeight});
  int width = panelWidth - 16;  // room for the scroller
  auto* content = new QWidget();
  int top = 0;
  for (const checkResult& r : results) {
    // The rule lies in the middle of the gap: after a first row of 42 it is drawn at 47 and the
    // next row starts at 52. The first row gets neither rule nor gap.
    if (top > 0) rule({content, {}}, {0, top + rowGap / 2, width, 1});
    top += (top > 0 ? rowGap : 0);
    top += resultRow(content, r, top, width);
  }
  content->setFixedSize(width, std::max(top, 1));
  scroll->setWidget(content);
  int problems =
      static_cast<int>(std::count_if(results.begin(), results.end(), [](auto& r) { return !r.holds(); }));
  std::string summary = problems == 0 ? tr("全部正常") : tr("发现 %d 个问题", problems);
  // The switch below goes by these positions, so a new button belongs at the end or needs its case
  // moved. Position 2 exists only with offerAdd; 完成 and any other way of closing fall to default.
  std::vector<std::string> buttons = {tr("完成"), tr("再次检查")};
  if (offerAdd) buttons.push_back(tr("按地址添加设备…"));
  switch (modal(area.get(), tr("检查网络"), summary, buttons)) {
    case 1:
      return resultChoice::again;
    case 2:
      return resultChoice::addByAddress;
    default:
      return resultChoice::done;
  }
}

// The address typed, as a check takes it: empty, or a valid IPv4 address; nullopt for other text.
std::optional<std::string> typedPeer(const std::string& text) {
  std::string ip = hostIPv4(text);
  if (!ip.empty()) return ip;
  // Blank text means that no address was given, which is allowed; all_of is also true for an empty
  // string. Text such as "computer.lan" ends as nullopt.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }))
    return std::string();
  return std::nullopt;
}

}  // namespace

std::string pairedPeer(const directNet* d) {
  if (!d) return {};
  // The first valid address in the route book's order wins.
  for (const auto& [key, address] : d->routes.pairs())
    if (validIP(address)) return address;
  return {};
}

checkSetup checkSetupOf(directNet* d, const std::string& peer) {
  checkSetup s;
  s.peer = peer;
  if (!d) return s;
  s.port = d->tcpPort;
  // The callback keeps the bare pointer d, so the setup must not be used after d is gone. While no
  // UDP port is open, heard stays empty.
  s.interfaces = d->interfaces;
  // The app has the port, so its discovery is what hears the beacons.
  if (d->openUdpPort()) s.heard = [d](clock::time_point since) { return d->heard.heardSince(since); };
  return s;
}

void networkCheck(pairingDialogs& ui, const networkCheckHooks& hooks) {
  std::string peer = pairedPeer(ui.d);
  bool ask = true;
  for (;;) {
    if (ask) {
      auto area = panel(captionHeight + 6 + fieldHeight);
      caption(area.get(), tr("另一台电脑的地址（可不填）"), 0);
      QLineEdit* address = field(area.get(), peer, captionHeight + 6);
      address->setAccessibleName(qtext(tr("另一台电脑的地址")));
      int pressed =
          modal(area.get(), tr("检查网络"),
                tr("检查本机的防火墙、端口、广播和路由，最多 6 秒。填写另一台电脑的地址，也检查到它的连接。"),
                {tr("开始检查"), tr("取消")});
      if (pressed != 0) return;
      auto typed = typedPeer(address->text().toStdString());
      if (!typed) {
        modal(nullptr, tr("检查网络"), tr("请输入有效的 IPv4 地址"), {tr("知道了")});
        // ask is still true, so the question comes up again, filled with the last accepted peer
        // and not with the rejected text.
        continue;
      }
      peer = *typed;
    }

    // Shared between the modal and the task: after a cancel this function can return while the
    // task on the group still runs and stores its results.
    auto state = std::make_shared<checkRun>();
    auto body = [state, run = hooks.run, setup = checkSetupOf(ui.d, peer), peer] {
      // The check runs before the lock is taken; otherwise done() would block the main thread for
      // as long as the check lasts.
      std::vector<checkResult> r = run ? run(peer) : runNetworkCheck(setup);
      std::lock_guard lock(state->mu);
      state->results = std::move(r);
    };
    // On direct networking's own task group, which its shutdown joins; else on a task ended here.
    std::jthread own;
    // body is passed without a move because the fallback needs it when spawn refuses the task.
    if (!ui.d || !ui.d->spawn("network check", body)) own = std::jthread(body);
    int waited =
        modal(nullptr, tr("检查网络"), tr("正在检查网络…"), {tr("取消")}, [state] { return state->done(); });
    // Any ending other than done() turning true is a cancel, so past this line results is set and
    // may be dereferenced.
    if (waited != endedWhenOver) return;
    std::vector<checkResult> results;
    {
      std::lock_guard lock(state->mu);
      results = std::move(*state->results);
    }
    bool offerAdd = std::any_of(results.begin(), results.end(), [](const checkResult& r) {
      return r.cause == checkCause::otherSubnet || r.cause == checkCause::noBeacons;
    });
    switch (showResults(results, offerAdd)) {
      case resultChoice::again:
        // Skips the question, so the next pass checks the same peer with a newly built setup.
        ask = false;
        continue;
      case resultChoice::addByAddress:
        addDevice(ui);
        return;
      case resultChoice::done:
        return;
    }
  }
}

}  // namespace ferrow
