#include "app/window/home.h"

#include "core/locale.h"

namespace ferrow {

homeFlags homeActions(const desktopSettings& s, std::span<const sessionFacts> sessions, bool paused) {
  homeFlags h;
  if (paused) return h;
  for (const sessionFacts& f : sessions) {
    if (!f.ready || !f.remote) continue;
    h.connected = true;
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

std::string emptyText(const homeFlags& h) {
  if (!h.connected) return tr("连接电脑后，就可以直接发送文件。");
  if (h.send) return tr("由接收方选择保存位置，不改变剪贴板。");
  return tr("没有可直传的设备，请检查版本和发送权限。");
}

}  // namespace ferrow
