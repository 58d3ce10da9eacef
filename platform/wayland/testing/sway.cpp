/*
 * Runs a headless sway for tests inside a temporary folder and removes both afterwards. The
 * constructor returns only once the compositor accepts a connection, with the socket's path in
 * socket_; otherwise it throws. The destructor and a failed wait for the socket share stop(),
 * which goes by pid_ and folder_. Under root, sway is started through setpriv as an unprivileged
 * user.
 */
#include "platform/wayland/testing/sway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/qt/testing/child.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// nobody: owns nothing, so sway can harm nothing.
constexpr uid_t swayUser = 65534;
constexpr auto startTimeout = 15s;

// Keeps the last 600 bytes, so the text may begin inside a line; a log that cannot be opened gives
// an empty string.
std::string lastLines(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 600) text = "…" + text.substr(text.size() - 600);
  return text;
}

// Sway creates its socket file a moment before it listens on it; a client that comes in between
// is refused, so the socket counts once a connection is taken.
bool listening(const std::string& path) {
  sockaddr_un addr{};
  // sun_path also has to hold the closing null: with its 108 bytes on Linux, a path of 107 fits
  // and one of 108 is refused.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool headlessSway::installed() {
  return onPath("sway") && (getuid() != 0 || onPath("setpriv"));
}

headlessSway::headlessSway() {
  std::string t = (fs::temp_directory_path() / "ferrow-sway-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("cannot make a runtime folder for sway");
  folder_ = t;
  std::string runtime = folder_ + "/run", config = folder_ + "/config", log = folder_ + "/log";
  mkdir(runtime.c_str(), 0700);
  { std::ofstream(config) << "xwayland disable\n"; }
  bool root = getuid() == 0;
  // mkdtemp opens the folder to its owner alone; without 0755 sway's user could not reach the run
  // folder inside it.
  if (root && (chown(runtime.c_str(), swayUser, swayUser) != 0 || chmod(folder_.c_str(), 0755) != 0))
    throw std::runtime_error("cannot hand sway's runtime folder to its user");
  chmod(config.c_str(), 0644);

  std::vector<std::string> argv;
  if (root)
    argv = {"setpriv", "--reuid=" + std::to_string(swayUser), "--regid=" + std::to_string(swayUser),
            "--clear-groups", "--pdeathsig=SIGKILL"};
  argv.insert(argv.end(), {"sway", "-c", config});
  std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                               "WLR_BACKENDS=headless",      "WLR_RENDERER=pixman",
                               "WLR_LIBINPUT_NO_DEVICES=1",  "PATH=/usr/bin:/bin"};
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    // Without a group of its own, the kill on -pid_ in stop() would not find it.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    // The program is looked up in this process's PATH; the PATH in env is what the new program
    // sees.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  if (pid_ < 0) throw std::runtime_error("cannot start sway");

  // Sway names its socket itself: the first wayland-N in its folder.
  for (auto end = std::chrono::steady_clock::now() + startTimeout; std::chrono::steady_clock::now() < end;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtime, ec)) {
      auto name = e.path().filename().string();
      if (name.starts_with("wayland-") && e.is_socket(ec) && listening(e.path().string()))
        socket_ = e.path().string();
    }
    if (!socket_.empty()) return;
    // An early exit ends the wait at once. The child is reaped here, so pid_ is cleared to keep
    // stop() from signalling a number that may be reused.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Read before stop(), which deletes the log with the folder.
  std::string why = "sway did not start: " + lastLines(log);
  stop();
  throw std::runtime_error(why);
}

headlessSway::~headlessSway() {
  stop();
}

void headlessSway::stop() {
  if (pid_ > 0) {
    // Its whole group: setpriv execs sway, and sway's own children go with it.
    kill(-pid_, SIGTERM);
    bool gone = false;
    // Up to 300 waits of 10 ms, about 3 s, before the group is killed outright.
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    if (!gone) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

}  // namespace ferrow
