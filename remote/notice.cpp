/*
 * Turns a JSON line from the bridge into a sessionNotice and picks the texts the app shows for it.
 * decodeNotice comes first and refuses a line whole rather than keep half of it, so the other
 * functions work on members of known types. They judge values only: signInPage decides whether an
 * address may be opened, display words the state and endedWhy the reason.
 */
#include "remote/notice.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "core/locale.h"

namespace ferrow {

std::optional<sessionNotice> decodeNotice(std::string_view line) {
  if (line.size() > noticeLineLimit) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value, which is no object
  // either, so "{" and "[]" both leave at the next check.
  auto doc = nlohmann::json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  sessionNotice n;
  if (!readString(doc, "State", n.State) || !readString(doc, "Self", n.Self) ||
      !readString(doc, "URL", n.URL) || !readString(doc, "IP", n.IP) || !readString(doc, "Token", n.Token) ||
      !readInt64(doc, "Port", n.Port) || !readBool(doc, "Client", n.Client) ||
      !readString(doc, "Reason", n.Reason) || !readString(doc, "Need", n.Need))
    return std::nullopt;
  // An absent or null list leaves Devices empty, while one malformed device refuses the whole
  // notice.
  if (const auto* list = member(doc, "Devices"); list && !list->is_null()) {
    if (!list->is_array()) return std::nullopt;
    for (const auto& d : *list) {
      sessionDevice dev;
      if (!d.is_object() || !readString(d, "Code", dev.Code) || !readString(d, "Label", dev.Label) ||
          !readString(d, "IP", dev.IP))
        return std::nullopt;
      n.Devices.push_back(std::move(dev));
    }
  }
  return n;
}

bool signInPage(std::string_view url, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  // Taken as unsigned, so bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7F) return false;
  std::string_view rest = url.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  if (rest.substr(0, end) != host || end == std::string_view::npos || rest[end] != '/') return false;
  return rest.substr(end).starts_with("/a/");
}

std::string display(const sessionNotice& n) {
  if (n.State == "error") return tr("Tailscale 连接失败");
  if (n.State == "login") return tr("请在浏览器登录 Tailscale");
  if (n.State == "ready") return "Tailscale  \u00b7  " + n.Self;
  if (n.State == "pairing") return tr("已选择  %s", n.IP);
  if (n.State == "approval") return tr("等待管理员批准");
  return tr("正在连接…");
}

std::string endedWhy(const sessionNotice& n) {
  if (n.Reason == "wait-ended")
    return tr("对方在 10 分钟内没有连接，已停止等待并重新关闭本机的入站访问。需要时请重新选择对方。");
  if (n.Reason == "old-daemon")
    return tr(
        "本机的 tailscaled 太旧，无法等待对方连接：需要 %s 或更新版本。请更新 Tailscale 后重新选择对方。",
        n.Need);
  if (n.Reason == "no-listen") return tr("tailscaled 拒绝了等待对方连接所需的端口转发。");
  if (n.Reason == "inbound-stuck")
    return tr(
        "tailscaled 未能重新关闭本机的入站访问，为安全起见已关闭临时节点。需要时请重新打开内置 Tailscale "
        "并登录。");
  return {};
}

}  // namespace ferrow
