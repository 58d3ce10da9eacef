/*
 * Turns a snapshot of the system into the four rows of the permission guide and remembers on disk
 * which of them worked. Two probes look at the firewall and the folder, while rows() maps a given
 * guideState to texts, tones and actions. working() reduces those rows to one bit each, and the
 * marker stores the bits by name. Index i must mean the same row in rows(), rowNames and
 * guideWorking.
 */
#include "guide/guide.h"

#include <unistd.h>

#include <system_error>

#include "base/files.h"
#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t confMax = 65'536;
constexpr std::size_t markerMax = 4'096;
// The marker's names of the rows, in the order of rows().
constexpr std::array<std::string_view, 4> rowNames = {"clipboard", "network", "folder", "shortcuts"};

}  // namespace

// The ufw rule for 39482 names no protocol and so covers TCP and UDP, while firewalld takes one
// --add-port for each. --permanent changes only the saved configuration, hence the reload.
std::string firewallCommand(firewallTool t) {
  switch (t) {
    case firewallTool::ufw:
      return "sudo ufw allow 39482 && sudo ufw allow in on tailscale0 to any port 39481 proto tcp";
    case firewallTool::firewalld:
      return "sudo firewall-cmd --permanent --add-port=39482/tcp --add-port=39482/udp "
             "--add-port=39481/tcp && sudo firewall-cmd --reload";
    case firewallTool::none:
      break;
  }
  return {};
}

// ufw is looked at first and wins when both are active. The paths joined to root must stay
// relative, because an absolute one would replace root.
firewallTool activeFirewall(const fs::path& root) {
  if (auto conf = readFile(root / "etc/ufw/ufw.conf", confMax)) {
    std::string_view text = *conf;
    for (std::size_t at = 0; at < text.size();) {
      auto nl = text.find('\n', at);
      std::string_view line =
          text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      if (line == "ENABLED=yes" || line == "ENABLED=\"yes\"") return firewallTool::ufw;
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
  }
  std::error_code ec;
  if (fs::is_directory(root / "run/firewalld", ec) && fs::exists(root / "run/firewalld/firewalld.pid", ec))
    return firewallTool::firewalld;
  return firewallTool::none;
}

bool writableFolder(const fs::path& folder) {
  std::error_code ec;
  // Climbs from /a/b/c to /a/b and so on until something exists, and that entry alone decides. The
  // root is its own parent, so the loop has to break there.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    // A plain file in the way gives false. Creating an entry in a folder takes search permission
    // as well as write, hence X_OK.
    if (fs::exists(p, ec)) return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK | X_OK) == 0;
    if (p == p.parent_path()) break;
  }
  return false;
}

std::array<guideRow, 4> rows(const guideState& s) {
  std::array<guideRow, 4> r;

  guideRow& clip = r[0];
  clip.title = tr("剪贴板");
  clip.button = tr("检查读取");
  if (s.backgroundClipboard) {
    clip.status = tr("已允许");
    clip.tone = guideTone::good;
    clip.hint = s.route.empty() ? tr("用于在已连接的电脑间同步复制的内容。")
                                : tr("用于在已连接的电脑间同步复制的内容。途径：%s", s.route);
    clip.action = guideAction::testClipboard;
    // A failed read leaves the status as allowed; only the tone changes, and the test's message
    // replaces the hint.
    if (!s.textResult.empty()) {
      if (s.textOK) {
        clip.status = tr("本次读取成功");
      } else {
        clip.hint = s.textResult;
        clip.tone = guideTone::attention;
      }
    }
  } else {
    clip.status = tr("仅在窗口激活时");
    clip.tone = guideTone::attention;
    clip.hint = s.backgroundNeeds.empty() ? tr("后台同步需要 X11 会话或支持 data-control 的合成器")
                                          : s.backgroundNeeds;
  }

  guideRow& net = r[1];
  net.title = tr("本地网络");
  net.status = tr("等待连接");
  net.hint = tr("用于发现同一局域网的电脑：TCP 和 UDP 39482，tailnet 上的 TCP 39481。");
  net.button = tr("检查网络…");
  net.action = guideAction::checkNetwork;
  if (s.firewall != firewallTool::none) {
    net.status = tr("防火墙已开启");
    net.tone = guideTone::attention;
    net.hint = tr("请在终端放行本应用的端口：") + "\n" + firewallCommand(s.firewall);
    net.button = tr("刷新");
    net.action = guideAction::refresh;
  }
  // Paused wins over connected and changes the status alone, so the tone stays attention under an
  // active firewall and neutral without one.
  if (s.stopped) {
    net.status = tr("已暂停");
  } else if (s.connectedLAN) {
    net.status = tr("已连接");
    net.tone = guideTone::good;
  }

  guideRow& folder = r[2];
  folder.title = tr("接收文件夹");
  folder.hint = s.inbox;
  folder.button = tr("选择…");
  folder.action = guideAction::chooseFolder;
  if (s.inboxWritable) {
    folder.status = tr("可写入");
    folder.tone = guideTone::good;
  } else {
    folder.status = tr("不可写入");
    folder.tone = guideTone::attention;
  }

  guideRow& keys = r[3];
  keys.title = tr("全局快捷键");
  switch (s.shortcuts) {
    case shortcutState::available:
      keys.status = tr("可用");
      keys.tone = guideTone::good;
      keys.hint = tr("在文件管理器中按 Ctrl+V 粘贴收到的文件。");
      break;
    case shortcutState::taken:
      keys.status = tr("已被占用");
      keys.tone = guideTone::attention;
      keys.hint = tr("Ctrl+V 已被其他应用占用，请从菜单选择接收文件夹。");
      break;
    case shortcutState::unsupported:
      keys.status = tr("不可用");
      keys.tone = guideTone::attention;
      keys.hint = tr("快捷键不可用，请从菜单选择接收文件夹");
      break;
  }
  return r;
}

bool firstStart(const fs::path& config) {
  std::error_code ec;
  return !fs::exists(config / firstStartMarker, ec);
}

guideWorking working(const guideState& s) {
  guideState system = s;
  // A failed read would turn the clipboard row to attention, and a LAN connection would turn a
  // firewall's attention to good, so both are cleared in a copy before rows() is asked.
  system.textResult.clear();
  system.connectedLAN = false;
  auto rs = rows(system);
  guideWorking w;
  // Neutral counts as working, so a network row that merely waits for a connection sets its bit.
  for (std::size_t i = 0; i < rs.size(); ++i) w[i] = rs[i].tone != guideTone::attention;
  return w;
}

std::optional<guideWorking> readFirstStartMarker(const fs::path& config) {
  if (firstStart(config)) return std::nullopt;
  guideWorking w;
  // Unreadable or too long: the first start is over all the same, and nothing is known to work.
  auto text = readFile(config / firstStartMarker, markerMax);
  if (!text) return w;
  std::string_view rest = *text;
  // The leading ok matches no row name and is passed over like any unknown line. The lines ok,
  // clipboard, folder set bits 0 and 2.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    for (std::size_t i = 0; i < rowNames.size(); ++i)
      if (line == rowNames[i]) w[i] = true;
  }
  return w;
}

bool writeFirstStartMarker(const fs::path& config, guideWorking worked) {
  std::string text = "ok";
  for (std::size_t i = 0; i < rowNames.size(); ++i)
    if (worked[i]) text += "\n" + std::string(rowNames[i]);
  return desktopWrite(config / firstStartMarker, text).ok();
}

}  // namespace ferrow
