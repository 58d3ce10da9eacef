// The whole update on this computer: a release feed on 127.0.0.1 offers a package made of the
// real Ferrow and FerrowNetwork; the flow checks, downloads, verifies and unpacks it, and starts
// the prepared copy with "--upgraded". The test holds the running lock as the old copy would: the
// new copy waits for it, takes it once it is free, and points the login item at itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/folder.h"
#include "base/process.h"
#include "base/testkit.h"
#include "desktop/login.h"
#include "update/flow.h"
#include "update/testing/feed.h"
#include "update/testing/zipwriter.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process holding an flock on the file with this inode, from /proc/locks; 0 when none.
pid_t lockHolder(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream f(line);
    std::string n, kind, mode, access, device;
    pid_t pid = 0;
    f >> n >> kind >> mode >> access >> pid >> device;
    if (kind != "FLOCK") continue;
    auto colon = device.rfind(':');
    if (colon != std::string::npos && std::stoull(device.substr(colon + 1)) == inode) return pid;
  }
  return 0;
}

// Our children running program, by process id.
std::vector<pid_t> childrenRunning(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path() / "stat");
    auto close = stat.rfind(')');
    std::istringstream rest(close == std::string::npos ? "" : stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && fs::read_symlink(e.path() / "exe", ec) == program)
      found.push_back(std::stoi(name));
  }
  return found;
}

// Whatever happens in the test, the copies it started end with it.
struct endCopies {
  fs::path program;
  ~endCopies() {
    if (program.empty()) return;
    for (pid_t pid : childrenRunning(program)) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

TEST(Upgrade, PreparedCopyStartsAndTakesOverTheLock) {
  tempFolder scratch;
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "home");
  auto config = dir / "config";
  fs::create_directories(config / "Quelmo");
  auto running = runningLock::open(config / "Quelmo");
  ASSERT_TRUE(running);
  std::optional<runningLock> old(std::move(*running));
  ASSERT_TRUE(old->tryLock());
  struct stat st {};
  ASSERT_EQ(::stat((config / "Quelmo" / "running").c_str(), &st), 0);
  auto login = loginFile(config.string(), "");
  ASSERT_TRUE(writeLogin(login, "/opt/old/Ferrow"));

  testing::testFeed feed(dir);
  testing::signingKey key;
  std::string package = testing::zipArchive(
      {{"Ferrow/Ferrow", slurp(FERROW_APP)}, {"Ferrow/FerrowNetwork", slurp(FERROW_HELPER)}});
  auto wall = std::chrono::system_clock::now();
  int64_t expires = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count() + 3600;
  testing::offer(feed, key, {"Ferrow", "9.0.0", "linux", "stable", "", "", 0, expires}, package);

  // The app's side: every question answered with its first button (download, then restart).
  struct answerFirst : updateHost {
    std::vector<std::string> asked;
    bool quit = false;
    int alert(const std::string&, const std::string& message, const std::vector<std::string>&) override {
      asked.push_back(message);
      return 0;
    }
    void say(const std::string&) override {}
    void setLabel(const std::string&) override {}
    bool filesBusy() override { return false; }
    void shutdown() override { quit = true; }
  } host;
  updateFlow flow(testing::feedClient(feed, key, "linux", "1.0.0", wall), host);
  flow.dataHome = dir / "data";
  auto env = currentEnvironment();
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("HOME=") || e.starts_with("XDG_") || e.starts_with("QT_QPA_PLATFORM=");
  });
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + config.string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  flow.launchEnvironment = env;

  checkUpdate(flow, true);
  ASSERT_TRUE(eventually([&] {
    updateTick(flow);
    return host.quit;
  })) << (host.asked.empty() ? "no question" : host.asked.back());
  fs::path app = flow.preparedPath;
  endCopies ending{fs::canonical(app)};
  ASSERT_TRUE(app.string().starts_with((dir / "data" / "Ferrow" / "versions" / "9.0.0").string())) << app;
  EXPECT_EQ(fs::status(app).permissions(), fs::perms::owner_all);

  // While the old copy holds the lock, the new one waits and leaves the login item alone.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(lockHolder(st.st_ino), ::getpid());
  EXPECT_NE(slurp(login).find("/opt/old/Ferrow"), std::string::npos);

  old.reset();  // the old copy quits
  pid_t holder = 0;
  ASSERT_TRUE(eventually([&] {
    holder = lockHolder(st.st_ino);
    return holder != 0 && holder != ::getpid();
  }));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(holder) + "/exe"), fs::canonical(app));
  EXPECT_TRUE(eventually([&] { return slurp(login).find(fs::canonical(app).string()) != std::string::npos; }))
      << slurp(login);

  EXPECT_EQ(childrenRunning(ending.program), std::vector<pid_t>{holder});
}

}  // namespace
}  // namespace ferrow
