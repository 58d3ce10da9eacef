/*
 * Runs the bridge program as a child process and turns its notices into status texts, panel
 * choices and relayed connections. startSession spawns a reader task that decodes the child's
 * output: "socket" notices go to bridge tasks, the others through the bounded events queue, which
 * sessionTick empties into the session's current notice. remotePanel ticks first, then asks the
 * user and writes a selection to the child's input. stopSession moves a session from current to
 * ending, where it stays until the destructor has joined its tasks.
 */
#include "remote/remote.h"

#include <arpa/inet.h>

#include <fmt/format.h>
#include <algorithm>

#include "base/error.h"
#include "base/tcp.h"
#include "core/locale.h"
#include "remote/daemon.h"

namespace ferrow {
namespace {

// While the node waits for its peer, the daemon forwards tailnet connections to this computer's
// loopback ports, all of them or none; the user is told before agreeing and while the session runs.
std::string exposure() {
  return tr(
      "等待对方连接期间（最长 10 分钟），tailnet 规则允许的设备可以访问本机所有的回环端口（TCP 和 "
      "UDP）：tailscaled 无法只开放一个端口。");
}

bool overlayIPv4(const std::string& ip) {
  in_addr a;
  return ip.size() <= 15 && ::inet_pton(AF_INET, ip.c_str(), &a) == 1 &&
         (ntohl(a.s_addr) & 0xFFC00000u) == 0x64400000u;
}

// Turns 64 hex digits of either case into 32 raw bytes: "aa" becomes 10 * 16 + 10 = 170, the byte
// 0xAA. A wrong length or a single other character gives nullopt.
std::optional<std::string> tokenBytes(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (char ch : hex.substr(i, 2)) {
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return out;
}

// The name is compared in upper case, so "tsnet_dir" is dropped as well. daemonVariable is on the
// list so that an inherited value cannot stand beside the one startSession appends.
bool nodeVariable(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return name.starts_with("TS_") || name.starts_with("TSNET_") || name == daemonVariable;
}

std::filesystem::path daemonOf(const remoteAccess& r) {
  const char* path = std::getenv("PATH");
  return findDaemon(r.tailscaled, path ? path : "");
}

// Runs as the session's reader task until the output ends, a line is bad or the queue takes no
// more. It then sees the child out before closing events, so a session that ends by itself is
// dropped by sessionTick after its process is gone.
void readNotices(const std::shared_ptr<remoteSession>& s, remoteAccess& r) {
  std::string buf;
  char chunk[16384];
  bool reading = true;
  while (reading) {
    std::size_t lf;
    while (reading && (lf = buf.find('\n')) != std::string::npos) {
      // The view into buf is used up within this call, as the notice holds strings of its own, so
      // the line can be erased right after.
      auto n = decodeNotice(std::string_view(buf).substr(0, lf));
      buf.erase(0, lf + 1);
      if (!n) {
        reading = false;
      } else if (n->State == "socket") {
        // A task of its own, so dialling and the handshake do not hold up the next lines. It
        // shares ownership of the session and copies the notice, but r is a plain reference that
        // ~remoteAccess keeps valid by joining.
        s->tasks.spawn("remote bridge", [s, &r, note = *n] { bridge(*s, r, note); });
      } else if (!s->events.put(std::move(*n))) {
        reading = false;
      }
    }
    // Complete lines are gone from buf by now, so this bounds a line whose end has not arrived.
    if (!reading || buf.size() > noticeLineLimit) break;
    auto got = s->child->readOut(chunk, sizeof chunk);
    if (!got || got.value() == 0) break;
    buf.append(chunk, got.value());
  }
  s->child->closeIn();
  if (!s->child->waitUntil(clock::now() + bridgeExit)) s->child->kill();
  s->child->wait();
  s->events.close();
}

void endSession(remoteAccess& r, const std::string& message) {
  stopSession(r);
  r.status.say(message);
}

}  // namespace

// Expects r.current to be empty: a session replaced here would skip stopSession and never reach
// ending. Nothing in r changes until the child has started, so a failed start also keeps the text
// in ended.
result<void> startSession(remoteAccess& r) {
  std::filesystem::path program = r.program;
  if (program.empty()) {
    std::error_code ec;
    // The link is resolved first, so the bridge is looked for beside the real executable even when
    // the app was started through a symlink.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute())
      return error{"own executable unknown", std::make_error_code(std::errc::no_such_file_or_directory), {}};
    program = self.parent_path() / "FerrowNetwork";
  }
  auto daemon = daemonOf(r);
  if (daemon.empty())
    return error{"tailscaled not found", std::make_error_code(std::errc::no_such_file_or_directory), {}};
  std::vector<std::string> env;
  for (auto& e : currentEnvironment())
    if (!nodeVariable(e)) env.push_back(std::move(e));
  // The bridge runs the daemon the panel checked, not whatever its own lookup would find later.
  env.push_back(std::string(daemonVariable) + "=" + daemon.string());
  auto child = childProcess::start({{program.string(), "--session"}, env, {}}, {true, true});
  if (!child) return child.err();
  auto s = std::make_shared<remoteSession>();
  s->child = std::move(child.value());
  r.current = s;
  r.ended.clear();
  s->tasks.spawn("remote reader", [s, &r] { readNotices(s, r); });
  return {};
}

void stopSession(remoteAccess& r) {
  // Moving the pointer out leaves current empty, so a second call returns at once.
  auto s = std::move(r.current);
  if (!s) return;
  // Set before anything is closed: a bridge task that is still dialling finds it afterwards and
  // drops its connection without a message.
  s->stopped = true;
  s->events.close();
  s->child->closeIn();
  // Kept until the app ends, which waits for its bridge and tasks; a run starts only a few.
  r.ending.push_back(s);
  for (const auto& p : r.sessions.live())
    if (p->remote.Embedded) p->Close();
}

void sessionTick(remoteAccess& r) {
  while (r.current) {
    auto s = r.current;
    // Closed alone is not enough: notices queued before the end are still handled, among them a
    // last "error" that carries the reason.
    if (s->events.isClosed() && s->events.size() == 0) {
      // A bridge that failed saying why has been heard (the reason is on the status line).
      std::string why = s->current.State == "error" ? endedWhy(s->current) : std::string();
      if (why.empty()) return endSession(r, tr("Tailscale 连接失败"));
      stopSession(r);
      r.ended = std::move(why);
      return;
    }
    auto n = s->events.tryTake();
    if (!n) return;
    if (!n->URL.empty()) {
      // An address that fails the check is dropped silently. Either way it is cleared, so the
      // stored notice never holds one.
      if (signInPage(n->URL, r.loginHost)) r.desk.openURL(n->URL);
      n->URL.clear();
    }
    // Compared with the last notice taken, so three "login" notices in a row put one line on the
    // status board.
    if (n->State != s->current.State) r.status.say(display(*n));
    // After the state, so the status line keeps saying why the selection ended.
    if (n->Reason != s->current.Reason)
      if (auto why = endedWhy(*n); !why.empty()) r.status.say(why);
    s->current = std::move(*n);
  }
}

void bridge(remoteSession& s, remoteAccess& r, const sessionNotice& n) {
  // The port arrives as a 64-bit number; without the range check the cast below would wrap,
  // turning 70000 into 4464.
  if (!overlayIPv4(n.IP) || n.Port < 1 || n.Port > 65535) return;
  auto token = tokenBytes(n.Token);
  if (!token) return;
  connPtr c;
  try {
    c = dialTcp("127.0.0.1", static_cast<uint16_t>(n.Port), relayConnect);
    // The token goes out as 32 raw bytes ahead of the handshake on the same connection.
    c->writeAll(token->data(), token->size());
  } catch (const abortError&) {
    if (c) c->close();
    return;
  }
  // Looked at again because the user may have stopped or paused while the dial, allowed three
  // seconds, was under way.
  if (s.stopped || r.paused.load()) {
    c->close();
    return;
  }
  // The side that dialled over the tailnet is the TLS client, so the two ends never clash; the
  // peer is recorded under its overlay address, as reached through the built-in node.
  if (r.host.handshake(c, n.Client, n.IP)) return;
  c->close();
  if (!s.stopped) r.status.say(tr("未建立新连接，请检查设备是否已连接或被拒绝"));
}

void remotePanel(remoteAccess& r) {
  const std::string title = tr("内置 Tailscale");
  if (r.paused.load() || !r.host.directReady()) {
    r.status.say(tr("请先在两端设置相同的同步码并开启同步"));
    return;
  }
  if (!r.current) {
    // Asked before the consent dialog, so nobody agrees to a start that cannot happen.
    if (daemonOf(r).empty()) {
      r.desk.runAlert({title,
                       tr("未找到 tailscaled。请安装 Tailscale 的 Linux 软件包（tailscale.com/download/"
                          "linux），无需登录，也无需启用其系统服务。"),
                       {tr("完成")},
                       {},
                       {}});
      return;
    }
    std::string message =
        tr("通过浏览器登录并创建临时 Tailscale 节点。暂停或退出后需重新登录。") + "\n\n" + exposure();
    if (!r.ended.empty()) message = r.ended + "\n\n" + message;
    alertRequest a{title, message, {tr("取消"), tr("继续")}};
    // Answers are indexes into the button list, here 1 for "继续"; the running session's dialogs
    // below have their own order.
    if (r.desk.runAlert(a).button != 1) return;
    if (auto s = startSession(r); !s)
      r.status.say(tr("Tailscale 连接失败"));
    else
      r.status.say(tr("正在连接…"));
    return;
  }
  // Brings the notice up to date before it is shown. This may end the session, hence the second
  // look at current.
  sessionTick(r);
  if (!r.current) return;
  auto s = r.current;
  std::string message = display(s->current);
  if (auto why = endedWhy(s->current); !why.empty()) message += "\n" + why;
  message += "\n" + tr("两端都打开内置连接，互选对方后核对确认码。") + "\n\n" + exposure();
  if (s->current.State == "ready" && !s->current.Devices.empty()) {
    popUpList list;
    for (std::size_t i = 0; i < s->current.Devices.size(); ++i)
      list.items.push_back(fmt::format("{}  \u00b7  {}", i + 1, s->current.Devices[i].Label));
    alertRequest a{title, message, {tr("配对"), tr("取消"), tr("断开连接")}, std::nullopt, list};
    auto answer = r.desk.runAlert(a);
    if (answer.button == 0) {
      // The choice comes back as a position in the list, which was built in the order of Devices,
      // so it must lie within that range before it picks a Code.
      if (answer.selected < 0 || static_cast<std::size_t>(answer.selected) >= s->current.Devices.size())
        return;
      if (!s->child->writeIn("select " + s->current.Devices[answer.selected].Code + "\n"))
        endSession(r, tr("Tailscale 连接失败"));
    } else if (answer.button == 2) {
      endSession(r, tr("已取消"));
    }
    return;
  }
  alertRequest a{title, message, {tr("完成"), tr("断开连接")}};
  if (r.desk.runAlert(a).button == 1) endSession(r, tr("已取消"));
}

remoteAccess::~remoteAccess() {
  stopSession(*this);
  // stopSession has just moved a running session into ending, so this loop covers it too. The
  // tasks use this object by reference and must be finished before its members go.
  for (auto& s : ending) s->tasks.join();
}

}  // namespace ferrow
