#include "clipboard/clipboard.h"

#include "core/locale.h"

namespace ferrow {

bool sendDesktop(clipboardSide& c, const clip& x, const std::shared_ptr<peer>& target) {
  return announceDesktop(c, x, target).version != 0;
}

announced announceDesktop(clipboardSide& c, const clip& x, const std::shared_ptr<peer>& target) {
  announced sent = c.sessions.announce(x, target);
  int64_t v = sent.version;
  if (v == 0) return sent;
  c.reoffer.reset();
  if (x.kind == clipFiles) {
    reofferRecord r{x, v, c.now(), {}};
    r.files.id = taggedId(v);
    auto s = c.settings.get();
    for (const auto& p : c.sessions.live()) {
      if ((target && p != target) || !allow(*s, direction::send, p->remote)) continue;
      r.sentTo[p->remote.ID] = p;
    }
    c.reoffer = std::move(r);
  }
  return sent;
}

void retryDesktop(clipboardSide& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  if (!c.reoffer) return;
  auto& r = *c.reoffer;
  if (c.paused.load() || c.sessions.version.load() != r.version || c.now() - r.at > reofferWindow) {
    c.reoffer.reset();
    return;
  }
  auto s = c.settings.get();
  for (const auto& p : sessions) {
    auto it = r.sentTo.find(p->remote.ID);
    if (it == r.sentTo.end() || it->second.lock() == p || !allow(*s, direction::send, p->remote)) continue;
    // A full queue closes the session; the next reconnect gets another chance.
    if (!c.sessions.reoffer(p, r.version, r.files)) continue;
    it->second = p;
    c.status.fileNote(tr("%s 已重连，文件通知已补发，请再次粘贴", label(p->remote)));
  }
}

}  // namespace ferrow
