#include "app/controller.h"

#include "app/actions.h"
#include "app/hotkeys.h"
#include "app/startup.h"
#include "base/tasks.h"
#include "core/fileissue.h"
#include "core/locale.h"
#include "direct/identity/trust.h"
#include "direct/lanes/lanes.h"
#include "direct/pairing/sessions.h"
#include "direct/route/route.h"
#include "files/stream/hooks.h"

namespace ferrow {

controller::controller(desktop& d, std::filesystem::path f, std::string syncCode, sessionTimes times,
                       questionTimes asks)
    : desk(d),
      folder(std::move(f)),
      code(std::move(syncCode)),
      parcels(std::make_shared<parcelBook>(partials)),
      questions(asks),
      sessions(settings, status, paused,
               hubParts{code, [this](const node& n) { return questions.ask(n); },
                        streamHooks(partials, status), parcels},
               times),
      clipboard(d, settings, status, paused, sessions, forClipboard),
      paste(d, sessions, forPaste) {
  remote = std::make_unique<remoteAccess>(d, status, sessions, paused, forRemote);
  parcelUI = std::make_unique<parcelPanels>(
      parcelPanels{d, settings, status, paused, sessions, *parcels, forParcels});
}

bool filesRunning(const std::vector<std::shared_ptr<peer>>& sessions, parcelBook& parcels) {
  for (const auto& p : sessions)
    if (p->transfers.load() != 0 || parcels.busy(*p)) return true;
  return false;
}

controller::~controller() {
  // Also runs after an explicit shutdownApp, so the steps there must cope with remote, pairs and
  // direct being null already.
  shutdownApp(*this);
}

eventWatch::eventWatch(boundedQueue<event>& events, std::function<void()> wake) : events_(events) {
  events_.attach(&n_);
  // Taken here, not on the task: a clip that arrives before the task runs is still a change.
  uint64_t start = n_.generation();
  task_ = std::jthread([this, wake = std::move(wake), start] {
    taskTop("event watch", [&] {
      uint64_t seen = start;
      while (!stop_.load()) {
        // The deadline only bounds how long a missed stop could go unseen.
        n_.waitChange(seen, clock::now() + std::chrono::seconds(1));
        uint64_t now = n_.generation();
        // Changes that fall into one wait give a single wake: if the generation goes from 4 to 7,
        // wake runs once. Its receiver must not take calls for a count of clips.
        if (now != seen && !stop_.load() && events_.ready()) wake();
        seen = now;
      }
    });
  });
}

eventWatch::~eventWatch() {
  // The flag is set before the notification, so the woken task sees it. The join comes before the
  // detach because the task still uses both the queue and the notifier.
  stop_ = true;
  n_.notify();
  task_.join();
  events_.detach(&n_);
}

void started(controller& c) {
  c.status.say(tr("等待同组设备"));
  if (!c.backgroundNeeds.empty()) c.status.say(c.backgroundNeeds);
  for (const auto& note : c.displayNotes) c.status.say(note);
  // Ctrl+V is registered only from now on, while an offer is pending and a file manager is in front.
  c.forClipboard.enablePaste();
  setupKey(c);
  updateCopyKey(c);
  if (c.paused.load()) {
    setPauseTitle(c, true);
    c.status.say(tr("已暂停"));
  }
  refreshView(c, 0);
}

namespace {
// The app's own title for what failed, and the detail: the file concerned and the cause.
void sayDirectFailed(controller& c, const directMade& made) {
  std::string title;
  switch (made.failed) {
    case directPart::identity:
      title = tr("无法载入本机配对身份，请检查配置目录");
      break;
    case directPart::pairings:
      title = tr("无法读取已配对的电脑，请检查配置目录");
      break;
    case directPart::encryption:
      title = tr("无法用本机配对身份建立加密连接，请检查配置目录");
      break;
  }
  c.status.say(title);
  std::string message =
      made.cause.text.empty() ? fileCause(made.cause) : pathCause(made.cause.text, made.cause);
  if (c.background)
    c.desk.notify(title, message);
  else
    c.desk.alert(title, message, {tr("知道了")});
}
}  // namespace

void startDirect(controller& c) {
  const directSetup& o = c.directOptions;
  auto made = newDirect(c.folder, c.code, c.settings, c.status, c.paused);
  if (!made.net) {
    sayDirectFailed(c, made);
    return;
  }
  std::unique_ptr<directNet> d = std::move(made.net);
  d->tcpPort = o.tcpPort;
  d->udpPort = o.udpPort;
  d->passEvery = o.passEvery;
  d->interfaces = o.interfaces;
  d->setSessions(std::make_shared<hubRegistry>(c.sessions));
  pairingOptions p;
  p.host = &c.forPairing;
  p.dial = o.dial;
  p.hostName = o.hostName;
  auto routes = router::create(*d, o.dial);
  p.router = routes;
  p.lanes = dualLanes::create(*d, c.sessions, o.dial);
  // Installed before the loop starts, so that no accepted connection finds no handshake.
  auto pairing = pairingService::create(*d, std::move(p));
  c.sessions.setRouter(routes);
  c.direct = std::move(d);
  c.pairing = std::move(pairing);
  c.direct->start();
  refreshMembers(*c.direct, false, o.members);
}

void startTailscale(controller& c) {
  c.tailscale.start();
}

void shutdownApp(controller& c) {
  c.questions.close();
  // Its relayed handshakes run on pairing, so it goes first.
  c.remote.reset();
  c.tailscale.shutdown();
  // Route selection works on direct networking, which goes below.
  c.sessions.setRouter(nullptr);
  // Joins every task of direct networking, the handshakes among them.
  c.pairing.reset();
  c.sessions.shutdown();
  // Every session has ended its parcels, so their senders leave.
  if (c.parcels) c.parcels->shutdown();
  c.direct.reset();
}

}  // namespace ferrow
