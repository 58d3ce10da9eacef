#include "app/tick.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/actions.h"
#include "app/hotkeys.h"
#include "clipboard/capture.h"
#include "core/locale.h"

namespace ferrow {

void sendTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  auto now = c.clipboard.now();
  if (auto batch = c.sendIn ? c.sendIn->take() : std::nullopt) {
    if (c.sendPending.empty()) c.sendUntil = now + sendSettle;
    std::unordered_set<std::string> had(c.sendPending.begin(), c.sendPending.end());
    for (auto& p : batch->paths)
      if (had.insert(p).second) c.sendPending.push_back(std::move(p));
  }
  if (c.sendPending.empty()) return;
  auto s = c.settings.get();
  bool ready = std::any_of(sessions.begin(), sessions.end(), [&](const auto& p) {
    return p->ready && p->parcels.capable && allow(*s, direction::send, p->remote);
  });
  // Registered but not ready: still in its hello, where what it takes is agreed, or choosing a route.
  bool settling = c.sessions.count() > sessions.size();
  if (!ready && !c.paused.load() && now < c.sendUntil && (c.sendAtStart || settling)) return;
  auto paths = std::move(c.sendPending);
  c.sendPending.clear();
  c.sendAtStart = false;
  parcelService(*c.parcelUI, paths);
}

void tick(controller& c) {
  // While a dialog of an earlier tick or action is open, sync goes on: received clips are applied
  // and copies sent. Only what may open another dialog waits.
  std::optional<busyScope> scope;
  if (!c.busy) {
    scope.emplace(c);
    // The tick's share of the questions: the oldest waiting one, if any, answered on this thread.
    c.questions.answerNext([&c](const question& q) { return c.dialogs && c.dialogs->answer(q); });
    updateTick(c.updates);
    if (c.dialogs) {
      if (c.firstStartGuide) c.dialogs->showPermissionGuide(true);
      c.firstStartGuide = false;
      c.dialogs->permissionTick();
    }
    if (c.remote) sessionTick(*c.remote);
  }
  // Another start of the app from the desktop's menu: this one shows itself instead.
  if (c.sendIn && c.sendIn->takeShow() && c.window) c.window->showWindow();
  auto sessions = c.sessions.live();
  desktopTick(c, sessions);
  if (!captureStep(c.clipboard, sessions)) {
    refreshView(c, sessions.size());
    return;
  }
  retryDesktop(c.clipboard, sessions);
  while (auto e = c.sessions.events.tryTake()) {
    if (c.paused.load()) continue;
    receiveUI(c.clipboard, *e);
  }
  pendingUpkeep(c.clipboard);
  parcelTick(*c.parcelUI, scope.has_value());
  if (scope) sendTick(c, sessions);
  hot(c, c.clipboard.board.pending.has_value() && isFileManager(c.desk.frontApplication()));
  refreshView(c, sessions.size());
}

void desktopTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  auto now = c.clipboard.now();
  if (now < c.nextRefresh) return;
  auto current = c.settings.get();
  c.clipboard.history.prune(*current, now);
  c.nextRefresh = now + ruleRefresh;
  // The copy costs as much as the rules are many: made only when some rule is out of date.
  if (std::none_of(sessions.begin(), sessions.end(),
                   [&](const auto& p) { return noted(*current, p->remote).has_value(); }))
    return;
  desktopSettings copy = *current;
  for (const auto& p : sessions) note(copy, p->remote);
  if (!save(copy, c.folder)) {
    c.status.say(tr("设置未保存"));
    c.nextRefresh = now + ruleRefreshAfterFailure;
    return;
  }
  c.settings.publish(std::make_shared<const desktopSettings>(std::move(copy)));
}

}  // namespace ferrow
