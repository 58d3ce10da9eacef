/*
 * Turns live sessions into flags and short texts. Sessions are first reduced to plain facts, the
 * facts to three flags, and the flags to the sentence for an empty list. A computer's path goes
 * the same way, through pathFacts to one line of text. Nothing is kept between calls.
 */
#include "app/window/home.h"

#include "base/tcp.h"
#include "core/locale.h"
#include "core/status.h"

namespace ferrow {

homeFlags homeActions(const desktopSettings& s, std::span<const sessionFacts> sessions, bool paused) {
  homeFlags h;
  if (paused) return h;
  for (const sessionFacts& f : sessions) {
    if (!f.ready || !f.remote) continue;
    h.connected = true;
    // The flags nest: send needs offer and offer needs connected, so a ready session that may not
    // be sent to sets connected alone.
    if (!allow(s, direction::send, *f.remote)) continue;
    h.offer = true;
    if (f.parcelCapable) h.send = true;
  }
  return h;
}

homeFlags homeActions(const desktopSettings& s, const std::vector<std::shared_ptr<peer>>& live, bool paused) {
  std::vector<sessionFacts> facts;
  facts.reserve(live.size());
  for (const auto& p : live) facts.push_back({p->ready.load(), &p->remote, p->parcels.capable.load()});
  return homeActions(s, facts, paused);
}

pathFacts pathOf(const peer& p, const std::vector<localPath>& local) {
  pathFacts f;
  f.route = route(p.remote);
  connPtr stream = p.stream();
  std::string own = hostOf(stream->localAddr());
  for (const auto& l : local)
    if (!own.empty() && l.ip == own) f.adapter = l.adapter;
  f.roundTrip = stream->roundTrip();
  f.speed = p.lastSpeed();
  return f;
}

std::string pathText(const pathFacts& f, std::string_view sep) {
  std::string out = f.route;
  auto part = [&](const std::string& s) {
    if (!out.empty()) out += sep;
    out += s;
  };
  if (!f.adapter.empty()) part(f.adapter);
  if (f.roundTrip) {
    // Microseconds to milliseconds: 420 gives 0.42 and shows as 0.4, while 23600 gives 23.6 and
    // shows as 24.
    double ms = static_cast<double>(f.roundTrip->count()) / 1000.0;
    part(decimal(ms, ms < 10 ? 1 : 0) + " ms");
  }
  if (f.speed > 0) part(sizeText(f.speed) + "/s");
  return out;
}

std::string emptyText(const homeFlags& h) {
  if (!h.connected) return tr("连接电脑后，就可以直接发送文件。");
  if (h.send) return tr("由接收方选择保存位置，不改变剪贴板。");
  return tr("没有可直传的设备，请检查版本和发送权限。");
}

}  // namespace ferrow
