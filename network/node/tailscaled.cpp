#include "network/node/tailscaled.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "network/node/inbound.h"
#include "network/node/records.h"

extern char** environ;

namespace ferrow::embedded {

namespace {
using json = nlohmann::json;

// A unix socket path must fit sockaddr_un with its terminator.
constexpr std::size_t socketPathLimit = 107;
// Who-is may not know a just forwarded connection yet (the daemon registers it a moment later).
constexpr int whoIsTries = 4;
constexpr auto whoIsPause = std::chrono::milliseconds(50);
constexpr auto settleLimit = std::chrono::seconds(3);
// A refused or lost request to raise the shields is tried once more after this pause.
constexpr auto shieldsRetry = std::chrono::milliseconds(500);

bool executable(const std::string& p) {
  struct stat st;
  return !p.empty() && p[0] == '/' && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

std::string escape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

bool success(long code) {
  return code >= 200 && code < 300;
}

failure refused(std::string_view what, const apiReply& r) {
  return {std::string(what) + ": status " + std::to_string(r.code)};
}

class serveListener final : public overlayListener {
 public:
  serveListener(tailscaledNode& node, fileDesc fd) : node_(node), fd_(std::move(fd)) {}
  ~serveListener() override { close(); }

  int fd() const override { return fd_.get(); }

  outcome<connection> accept(const context& ctx) override {
    if (!fd_.valid()) return failure{"listener closed"};
    auto c = acceptNext(fd_.get(), ctx);
    if (!c) return c.error();
    // Anyone on this computer can connect to a loopback port and write a PROXY line: only the
    // daemon's own forwards (sockets of our user, which runs the daemon) are taken.
    auto owner = loopbackOwner(portOf(c->remote), localPort(fd_.get()));
    if (!owner || *owner != ::getuid()) return failure{"not forwarded by the node"};
    if (auto h = takeProxyHeader(c.value(), ctx); !h) return h.error();
    return c;
  }

  outcome<> close() override {
    if (!fd_.valid()) return done{};
    fd_.reset();
    // Inbound closes again with the listener: nothing of this computer stays reachable.
    return node_.closeInbound();
  }

 private:
  tailscaledNode& node_;
  fileDesc fd_;
};
}  // namespace

bool configuresNode(std::string_view entry) {
  std::string name(entry.substr(0, entry.find('=')));
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name.starts_with("TS_") || name.starts_with("TSNET_");
}

std::string findTailscaled(const std::string& configured) {
  if (!configured.empty()) return executable(configured) ? configured : std::string();
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (dir.empty() || dir[0] != '/') continue;
      std::string p = dir + "/tailscaled";
      if (executable(p)) return p;
    }
  }
  for (const char* p : {"/usr/sbin/tailscaled", "/usr/bin/tailscaled"})
    if (executable(p)) return p;
  return {};
}

std::pair<int, int> daemonVersion(std::string_view v) {
  int major = 0, minor = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), major);
  if (ec != std::errc() || p == v.data() + v.size() || *p != '.') return {0, 0};
  auto [q, ec2] = std::from_chars(p + 1, v.data() + v.size(), minor);
  if (ec2 != std::errc()) return {0, 0};
  return {major, minor};
}

outcome<> tailscaledNode::start(const nodeSettings& s, const context& ctx) {
  std::lock_guard once(startM_);
  {
    std::lock_guard lock(m_);
    if (started_) return *started_;
  }
  outcome<> r = launch(s, ctx);
  if (r) r = signIn(s, ctx);
  std::lock_guard lock(m_);
  started_ = r;
  return r;
}

outcome<> tailscaledNode::launch(const nodeSettings& s, const context& ctx) {
  std::string program = findTailscaled(opt_.program);
  if (program.empty()) return failure{"tailscaled not found"};
  std::string sock = s.stateDir + "/ts.sock";
  if (sock.size() > socketPathLimit) return failure{"state folder path too long"};

  std::vector<std::string> args{program,
                                "--tun=userspace-networking",
                                s.ephemeral ? "--state=mem:" : "--state=" + s.stateDir + "/tailscaled.state",
                                "--statedir=" + s.stateDir,
                                "--socket=" + sock,
                                "--port=0",
                                "--no-logs-no-support"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    // The daemon's UDP port is its flag's, never an inherited PORT.
    if (!configuresNode(*e) && !std::string_view(*e).starts_with("PORT=")) env.emplace_back(*e);
  env.insert(env.end(), opt_.environment.begin(), opt_.environment.end());
  env.push_back("TS_LOGS_DIR=" + s.stateDir);
  env.push_back("TS_NO_LOGS_NO_SUPPORT=true");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Its logs stay out of our output (which carries the notices) and are not kept.
  fileDesc devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return failure{std::strerror(errno)};
  pid_t parent = ::getpid();
  sigset_t none;
  sigemptyset(&none);
  pid_t pid = ::fork();
  if (pid < 0) return failure{std::strerror(errno)};
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The daemon logs its ephemeral node out when
    // its parent dies, instead of lingering on the tailnet for half an hour.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    for (int i = 0; i < 3; ++i) ::dup2(devnull.get(), i);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::chdir(s.stateDir.c_str());
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  {
    std::lock_guard lock(m_);
    pid_ = pid;
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    dir_ = s.stateDir;
    api_.emplace(sock);
  }

  // The socket appears once the daemon is up.
  localApi api(sock);
  auto until = clock::now() + opt_.socketWait;
  for (;;) {
    if (!alive()) return failure{"tailscaled exited"};
    context probe = ctx.within(std::chrono::seconds(2));
    if (::access(sock.c_str(), F_OK) == 0) {
      auto r = api.request(probe, "GET", "status?peers=false");
      if (r && r->code == 200) return done{};
    }
    if (clock::now() >= until) return failure{"tailscaled did not start"};
    if (!ctx.sleep(std::chrono::milliseconds(50))) return failure{"cancelled"};
  }
}

outcome<> tailscaledNode::signIn(const nodeSettings& s, const context& ctx) {
  localApi api = *api_;
  auto prefs = api.request(ctx, "GET", "prefs");
  if (!prefs) return prefs.error();
  if (prefs->code != 200) return refused("prefs", prefs.value());
  json p = json::parse(prefs->body, nullptr, false);
  if (!p.is_object()) return failure{"prefs: not a JSON object"};
  p["Hostname"] = s.hostName;
  p["WantRunning"] = true;
  p["ControlURL"] = opt_.controlURL;
  // A second daemon on this computer must leave the system's DNS and routes alone.
  p["CorpDNS"] = false;
  p["RouteAll"] = false;
  // Closed to inbound until a listener waits for its one peer.
  p["ShieldsUp"] = true;
  json start = {{"UpdatePrefs", p}};
  auto st = api.request(ctx, "POST", "start", start.dump());
  if (!st) return st.error();
  if (!success(st->code)) return refused("start", st.value());
  auto li = api.request(ctx, "POST", "login-interactive");
  if (!li) return li.error();
  if (!success(li->code)) return refused("login-interactive", li.value());
  return done{};
}

std::optional<localApi> tailscaledNode::client() {
  std::lock_guard lock(m_);
  return api_;
}

failure tailscaledNode::notRunning() {
  std::lock_guard lock(m_);
  return ended_ ? *ended_ : failure{"node not started"};
}

bool tailscaledNode::alive() {
  std::lock_guard lock(m_);
  if (pid_ < 0) return false;
  pollfd pf{pidfd_.get(), POLLIN, 0};
  return ::poll(&pf, 1, 0) == 0;
}

outcome<nodeStatus> tailscaledNode::status(const context& ctx) {
  auto api = client();
  if (!api) return notRunning();
  auto r = api->request(ctx, "GET", "status");
  // A request cut off by the node's shut-down fails for that reason.
  if (!r) {
    if (auto gone = notRunning(); gone.nodeEnded) return gone;
    return r.error();
  }
  if (r->code != 200) return refused("status", r.value());
  auto s = parseStatus(r->body);
  if (s) {
    std::lock_guard lock(m_);
    version_ = s->Version;
  }
  return s;
}

outcome<whoIsAnswer> tailscaledNode::whoIs(const context& ctx, const std::string& address) {
  auto api = client();
  if (!api) return notRunning();
  for (int i = 1;; ++i) {
    auto r = api->request(ctx, "GET", "whois?addr=" + escape(address) + "&proto=tcp");
    if (!r) return r.error();
    if (r->code == 200) return parseWhoIs(r->body);
    if (r->code != 404) return refused("whois", r.value());
    if (i == whoIsTries || !ctx.sleep(whoIsPause)) return whoIsAnswer{};
  }
}

outcome<std::unique_ptr<overlayListener>> tailscaledNode::listen(uint16_t port) {
  context limit = context().within(settleLimit);
  std::string version;
  {
    std::lock_guard lock(m_);
    version = version_;
  }
  if (version.empty()) {
    auto s = status(limit);
    if (!s) return s.error();
    version = s->Version;
  }
  // The daemon forwards an unclaimed tailnet port P to 127.0.0.1:P, where the app's own
  // listener may sit: the port is claimed by a forward to a port of ours instead, which must
  // name the real source so who-is can check it.
  if (daemonVersion(version) < listenVersion)
    return failure{"tailscaled " + version + " is too old to listen",
                   std::to_string(listenVersion.first) + "." + std::to_string(listenVersion.second)};
  auto fd = listenLoopback(0);
  if (!fd) return fd.error();
  json cfg = {
      {"TCP",
       {{std::to_string(port),
         {{"TCPForward", "127.0.0.1:" + std::to_string(localPort(fd->get()))}, {"ProxyProtocol", 1}}}}}};
  if (auto r = serveConfig(cfg.dump(), limit); !r) return r.error();
  auto l = std::make_unique<serveListener>(*this, std::move(fd.value()));
  if (auto r = shieldsUp(false, limit); !r) {
    // The request may have been carried out all the same.
    if (auto closed = l->close(); !closed) return closed.error();
    return r.error();
  }
  return std::unique_ptr<overlayListener>(std::move(l));
}

outcome<> tailscaledNode::shieldsUp(bool on, const context& ctx) {
  auto api = client();
  if (!api) return notRunning();
  json patch = {{"ShieldsUp", on}, {"ShieldsUpSet", true}};
  auto r = api->request(ctx, "PATCH", "prefs", patch.dump());
  if (!r) return r.error();
  if (r->code != 200) return refused("prefs", r.value());
  return done{};
}

outcome<> tailscaledNode::closeInbound() {
  outcome<> up = shieldsUp(true, context().within(settleLimit));
  if (!up) {
    std::this_thread::sleep_for(shieldsRetry);
    up = shieldsUp(true, context().within(settleLimit));
  }
  if (!up) {
    // Open, the node would leave every loopback port of this computer reachable from the
    // tailnet until the run ends. Recorded before the daemon goes, so that nothing sees it gone
    // without the reason.
    failure why{"inbound stayed open (" + up.error().text + "): node shut down", {}, true};
    {
      std::lock_guard lock(m_);
      ended_ = why;
    }
    shutdown();
    return why;
  }
  serveConfig("{}", context().within(settleLimit));
  return done{};
}

outcome<> tailscaledNode::serveConfig(const std::string& config, const context& ctx) {
  auto api = client();
  if (!api) return notRunning();
  auto r = api->request(ctx, "POST", "serve-config", config);
  if (!r) return r.error();
  if (!success(r->code)) return refused("serve-config", r.value());
  return done{};
}

outcome<connection> tailscaledNode::dial(const context& ctx, const std::string& ip, uint16_t port) {
  auto api = client();
  if (!api) return notRunning();
  return api->dial(ctx, ip, port);
}

outcome<> tailscaledNode::logout(const context& ctx) {
  auto api = client();
  if (!api) return notRunning();
  auto r = api->request(ctx, "POST", "logout");
  if (!r) return r.error();
  if (!success(r->code)) return refused("logout", r.value());
  return done{};
}

void tailscaledNode::shutdown() {
  pid_t pid;
  fileDesc pidfd;
  std::string dir;
  {
    std::lock_guard lock(m_);
    pid = std::exchange(pid_, -1);
    pidfd = std::move(pidfd_);
    dir = std::move(dir_);
    api_.reset();
  }
  if (pid > 0) {
    // The daemon logs an ephemeral node out on SIGTERM (best effort, up to 5 s).
    ::kill(pid, SIGTERM);
    pollfd pf{pidfd.get(), POLLIN, 0};
    int waitMs = static_cast<int>(std::chrono::milliseconds(opt_.termWait).count());
    int r;
    do r = ::poll(&pf, 1, waitMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0) ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace ferrow::embedded
