#include "tests/system/computer.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/crypto.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

result<void> makeDir(const fs::path& p, fs::perms mode) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return error{"cannot create " + p.string() + ": " + ec.message(), ec, {}};
  fs::permissions(p, mode, ec);
  return {};
}

std::string upperHex(const sha256Digest& d) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (auto b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The sanitizers of a test build write their reports here instead of to the lost error output.
// The options are the bed's own, not the test run's: strict_string_checks, which the test run sets,
// trips over libxkbcommon-x11's strndup of a keymap name, which Qt's X11 platform calls at start;
// leaks are the unit tests' business, and Qt's at exit would only be noise here.
std::string sanitizerOptions(const char* variable, const fs::path& log, const std::string& options) {
  return std::string(variable) + "=" + options + ":log_path=" + log.string();
}

}  // namespace

result<std::unique_ptr<computer>> computer::make(lan& net, const std::string& name, int host,
                                                 const fs::path& dir, const fs::path& app) {
  std::unique_ptr<computer> c(new computer(name, net.address(host)));
  c->dir_ = dir;
  c->home_ = dir / "home";
  c->runtime_ = dir / "run";
  c->app_ = app;
  if (auto r = makeDir(c->home_ / ".config", fs::perms::owner_all); !r) return r.err();
  if (auto r = makeDir(c->runtime_, fs::perms::owner_all); !r) return r.err();
  auto ns = net.join(name, host);
  if (!ns) return ns.err();
  c->ns_ = *ns;
  auto s = screen::start();
  if (!s) return s.err();
  c->screen_ = std::move(*s);
  // A server started in another network namespace (another sandbox on a shared machine) sees the
  // display number as free, since -displayfd tests the abstract socket only, and replaces the
  // socket file in /tmp/.X11-unix. The computer keeps a hard link of its server's socket and sees
  // that folder as /tmp/.X11-unix.
  if (auto r = makeDir(c->dir_ / "x11", fs::perms::all); !r) return r.err();
  // Sticky as /tmp/.X11-unix is, which XWayland insists on.
  fs::permissions(c->dir_ / "x11", fs::perms::sticky_bit, fs::perm_options::add);
  fs::path link = c->dir_ / "x11" / ("X" + std::to_string(c->screen_->number()));
  if (::link(c->screen_->socketPath().c_str(), link.c_str()) != 0)
    return error::sys("cannot link " + c->screen_->socketPath(), errno);

  // The desktop session's bus, inside the namespace so that every service it starts (the
  // accessibility bus and registry) ends with the namespace.
  fs::path socket = c->runtime_ / "bus";
  auto bus = childProcess::start(c->inNamespace({program("dbus-daemon").string(), "--session", "--nofork",
                                                 "--address=unix:path=" + socket.string()},
                                                "session.log"),
                                 {});
  if (!bus) return bus.err();
  c->session_ = std::move(*bus);
  std::error_code ec;
  if (!waitFor([&] { return fs::exists(socket, ec); }, 5s, 20ms))
    return error{"dbus-daemon did not start", {}, {}};
  auto a = accessBus::open("unix:path=" + socket.string());
  if (!a) return a.err();
  c->access_ = std::move(*a);
  return c;
}

computer::~computer() {
  stop();
  access_.reset();
  if (session_) {
    session_->kill();
    session_->wait();
  }
}

fs::path computer::config() const {
  return home_ / ".config" / "Quelmo";
}

void computer::setEnv(const std::string& entry) {
  extraEnv_ = withEnv(extraEnv_, {entry});
}

void computer::mountOver(const fs::path& folder, const std::string& target) {
  mounts_.emplace_back(folder.string(), target);
}

std::vector<std::string> computer::environment() const {
  // A clean environment: nothing of the bed's (QT_QPA_PLATFORM=offscreen in the test run) leaks in.
  std::vector<std::string> env{
      std::string("PATH=") + systemPath,
      "HOME=" + home_.string(),
      "USER=root",
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus").string(),
      // A Chinese desktop: the app shows its source texts, which the tests look for.
      "LANG=zh_CN.UTF-8",
      "LANGUAGE=zh_CN",
      "LC_CTYPE=C.UTF-8",
      sanitizerOptions("ASAN_OPTIONS", dir_ / "asan", "abort_on_error=1:detect_leaks=0"),
      sanitizerOptions("UBSAN_OPTIONS", dir_ / "ubsan", "print_stacktrace=1:halt_on_error=1"),
  };
  // A Wayland desktop is the app's only one: no X display to fall back on.
  if (wayland_)
    env.push_back("WAYLAND_DISPLAY=" + wayland_->socket());
  else
    env.insert(env.end(), {"DISPLAY=" + screen_->display(), "QT_QPA_PLATFORM=xcb"});
  return withEnv(env, extraEnv_);
}

invocation computer::inNamespace(const std::vector<std::string>& argv, const std::string& log) const {
  invocation call;
  // setpriv ends the program with the bed, even when the bed is killed; ip and unshare exec in
  // place, so the bed's child is the program itself. ip gives it a mount namespace of its own,
  // where the computer's X socket folder is mounted. Each computer has its own host name, which
  // the pairing hello carries; error output goes to the log in the computer's folder.
  std::string script = "log=$0; mount --bind \"$1\" /tmp/.X11-unix && hostname \"$2\" && shift 2 && ";
  for (std::size_t i = 0; i < mounts_.size(); ++i) script += "mount --bind \"$1\" \"$2\" && shift 2 && ";
  script += "exec \"$@\" 2>>\"$log\"";
  call.argv = {program("setpriv").string(),
               "--pdeathsig",
               "KILL",
               program("ip").string(),
               "netns",
               "exec",
               ns_,
               program("unshare").string(),
               "--uts",
               "/bin/sh",
               "-c",
               script,
               (dir_ / log).string(),
               (dir_ / "x11").string(),
               hostName()};
  for (const auto& [folder, target] : mounts_) call.argv.insert(call.argv.end(), {folder, target});
  call.argv.insert(call.argv.end(), argv.begin(), argv.end());
  call.env = environment();
  return call;
}

result<void> computer::setCode(const std::string& code) {
  if (auto r = makeDir(config(), fs::perms::owner_all); !r) return r;
  std::ofstream out(config() / "code", std::ios::binary | std::ios::trunc);
  out << code;
  out.close();
  std::error_code ec;
  fs::permissions(config() / "code", fs::perms::owner_read | fs::perms::owner_write, ec);
  if (!out) return error{"cannot write the code", {}, {}};
  // A user who has been through the permission guide: its first-start window stays closed.
  std::ofstream(config() / "finder-check-115") << "ok";
  return {};
}

result<void> computer::start(const std::vector<std::string>& args) {
  if (running()) return error{name + ": Ferrow is already running", {}, {}};
  std::vector<std::string> argv = {app_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = childProcess::start(inNamespace(argv, "log"), {});
  if (!p) return p.err();
  ferrow_ = std::move(*p);
  bool shown = waitFor(
      [&] {
        if (!running()) return true;
        for (const auto& w : windows())
          if (w.title.starts_with(title_)) return true;
        return false;
      },
      30s, 50ms);
  if (!running()) return error{name + ": Ferrow ended at start: " + log(), {}, {}};
  if (!shown) return error{name + ": no window of Ferrow showed", {}, {}};
  // The window is on screen before its controls are on the accessibility bus.
  bool published = waitFor(
      [&] {
        for (const auto& c : controls())
          if (c.depth == 1 && c.name.starts_with(title_)) return true;
        return false;
      },
      10s, 50ms);
  if (!published) return error{name + ": Ferrow's window is not on the accessibility bus", {}, {}};
  return {};
}

void computer::stop() {
  if (!ferrow_) return;
  ::kill(ferrow_->pid(), SIGTERM);
  if (!ferrow_->waitUntil(steady::now() + 5s)) {
    ferrow_->kill();
    ferrow_->wait();
  }
  ferrow_.reset();
}

std::optional<exitStatus> computer::ended(steady::duration within) {
  if (!ferrow_) return std::nullopt;
  return ferrow_->waitUntil(steady::now() + within);
}

result<std::unique_ptr<childProcess>> computer::launch(const std::vector<std::string>& args,
                                                       const std::string& log) const {
  std::vector<std::string> argv = {app_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return childProcess::start(inNamespace(argv, log), {});
}

void computer::kill() {
  if (!ferrow_) return;
  ferrow_->kill();
  ferrow_->wait();
  ferrow_.reset();
}

result<std::unique_ptr<childProcess>> computer::startHelper(const std::vector<std::string>& argv) {
  invocation call;
  call.argv = argv;
  call.env = environment();
  auto child = childProcess::start(call, {false, true});
  if (!child) return child.err();
  std::string out;
  auto until = steady::now() + 10s;
  while (out.find("ready\n") == std::string::npos) {
    pollfd p{(*child)->outFd(), POLLIN, 0};
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count());
    if (wait <= 0 || ::poll(&p, 1, wait) <= 0) return error{argv[0] + " did not get ready: " + out, {}, {}};
    char buf[256];
    auto n = (*child)->readOut(buf, sizeof buf);
    if (!n || *n == 0) return error{argv[0] + " ended: " + out, {}, {}};
    out.append(buf, *n);
  }
  return std::move(*child);
}

result<std::unique_ptr<childProcess>> computer::startInside(const std::vector<std::string>& argv,
                                                            const std::string& log, childProcess::pipes io,
                                                            const std::vector<std::string>& env) {
  auto call = inNamespace(argv, log);
  call.env = withEnv(*call.env, env);
  return childProcess::start(call, io);
}

void computer::signal(int number) {
  if (ferrow_) ::kill(ferrow_->pid(), number);
}

bool computer::running() {
  return ferrow_ && !ferrow_->waitUntil(steady::now());
}

std::string computer::log() const {
  return readFile(dir_ / "log");
}

std::string computer::sanitizerReports() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    std::string f = e.path().filename().string();
    if (f.starts_with("asan.") || f.starts_with("ubsan.")) all += readFile(e.path());
  }
  return all;
}

std::vector<control> computer::controls() const {
  return access_->controls();
}

std::vector<window> computer::windows() const {
  if (!wayland_ && !screenReaderOnly_) return screen_->windows();
  // Wayland tells no client of other clients' windows; a screen reader still sees them.
  std::vector<window> ws;
  for (const auto& c : controls())
    if (c.depth == 1 && c.showing) ws.push_back({c.path, c.name});
  return ws;
}

bool computer::hasWindow(const std::string& title) const {
  for (const auto& w : windows())
    if (w.title == title) return true;
  return false;
}

bool computer::waitWindow(const std::string& title, steady::duration within) const {
  return waitFor([&] { return hasWindow(title); }, within, 50ms);
}

std::optional<control> computer::find(const std::string& role, const std::string& text,
                                      const std::string& window) const {
  std::optional<control> best;
  for (const auto& c : controls())
    if (c.showing && c.role == role && c.name == text && (window.empty() || c.window == window) &&
        (!best || c.depth < best->depth))
      best = c;
  return best;
}

bool computer::press(const std::string& button, const std::string& window) const {
  auto b = find("push button", button, window);
  if (!b || !b->enabled || b->width <= 0) return false;
  if (wayland_ || screenReaderOnly_) return access_->act(*b);
  screen_->click(b->centreX(), b->centreY());
  return true;
}

std::optional<int> computer::sessions() const {
  // The status item's title, which the home window carries where there is no tray.
  static const std::regex title(std::string("^") + appTitle + " · ([0-9]+)$");
  // Else the main window's header: "●  已连接 2 台" (to a screen reader "已连接 2 台设备"), or
  // "●  等待连接" with none.
  static const std::regex header("已连接 ?([0-9]+) 台");
  std::smatch m;
  for (const auto& w : windows())
    if (std::regex_match(w.title, m, title)) return std::stoi(m[1]);
  for (const auto& c : controls()) {
    if (std::regex_search(c.name, m, header)) return std::stoi(m[1]);
    if (c.name.ends_with("等待连接")) return 0;
  }
  return std::nullopt;
}

result<std::string> computer::deviceKey() const {
  std::string pem = readFile(config() / "device-v1.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!cert) return error{name + ": no certificate in device-v1.pem", {}, {}};
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return error{name + ": certificate cannot be encoded", {}, {}};
  std::string key = upperHex(sha256(der, static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return key;
}

std::string expectedCode(const std::string& keyA, const std::string& keyB) {
  const auto& [lo, hi] = std::minmax(keyA, keyB);
  return upperHex(sha256(lo + hi)).substr(0, 12);
}

}  // namespace ferrow::bed
