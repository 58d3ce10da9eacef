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
  if (x.kind == clipFiles || x.kind == clipText || x.kind == clipImage) {
    reofferRecord r{x, v, c.now(), {}};
    r.sent.id = sent.id;
    auto s = c.settings.get();
    for (const auto& p : c.sessions.live()) {
      if ((target && p != target) || !allow(*s, direction::send, p->remote)) continue;
      r.sentTo[computerKey(p->remote)] = {p, p->answered};
    }
    if (!target)
      for (const auto& n : c.sessions.unreachable())
        if (allow(*s, direction::send, n)) r.sentTo.try_emplace(computerKey(n));
    c.reoffer = std::move(r);
  }
  return sent;
}

namespace {
// Whether the record's copy is owed to p, a session that is not the one it went out on.
bool owed(const reofferRecord& r, const reofferRecord::target& t, const peer& p) {
  if (r.sent.kind == clipFiles) return true;
  // Without stamps the other computer could not tell it from something newer made there meanwhile.
  if (!p.ordered()) return false;
  return !t.answered || t.answered->load() != r.sent.id;
}
}  // namespace

void retryDesktop(clipboardSide& c, const std::vector<std::shared_ptr<peer>>& sessions) {
  if (!c.reoffer) return;
  auto& r = *c.reoffer;
  if (c.paused.load() || c.sessions.version.load() != r.version || c.now() - r.at > reofferWindow) {
    c.reoffer.reset();
    return;
  }
  auto s = c.settings.get();
  for (const auto& p : sessions) {
    auto it = r.sentTo.find(computerKey(p->remote));
    if (it == r.sentTo.end() || it->second.session.lock() == p || !allow(*s, direction::send, p->remote))
      continue;
    bool resend = owed(r, it->second, *p);
    // A full queue closes the session; the next reconnect gets another chance.
    if (resend && !c.sessions.reoffer(p, r.version, r.sent)) continue;
    it->second = {p, p->answered};
    if (!resend) continue;
    if (r.sent.kind == clipFiles)
      c.status.fileNote(tr("%s 已重连，文件通知已补发，请再次粘贴", label(p->remote)));
    else
      c.status.say(tr("%s 已重连，已补发断线期间复制的内容", label(p->remote)));
  }
}

}  // namespace ferrow
