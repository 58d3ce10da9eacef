/*
 * Drives update checks, downloads and the restart from the main thread's calls to updateTick.
 * checkUpdate or startDownload marks the flow busy and gives run a job; the job works on copies of
 * the client and release and leaves one updateResult in the queue. A later updateTick takes it,
 * clears busy and picks silence, the status line, an alert or a download. A finished download
 * returns by the same queue with its path set and leads on to activateUpdate, which asks before it
 * starts the new copy.
 */
#include "update/flow.h"

#include <cstdlib>

#include "base/process.h"
#include "core/locale.h"

namespace ferrow {

namespace {
std::string title(const updateFlow& f) {
  return tr("青岚 %s", f.client.Current);
}

void tell(updateFlow& f, const std::string& heading, const std::string& message) {
  f.host.alert(heading, message, {tr("知道了")});
}

void failed(updateFlow& f) {
  tell(f, title(f), tr("无法获取或验证更新，已保留当前版本。"));
}

void startDownload(updateFlow& f, const Release& r) {
  auto folder = versionsFolder(f, r.Version);
  if (!folder) {
    failed(f);
    return;
  }
  f.busy = true;
  updateLabel(f, tr("正在下载并验证更新…"));
  // Copies, because r points into a result that updateTick drops when it returns. manual stays set
  // from the check that led here, so this outcome is shown too.
  f.run([c = f.client, r, target = *folder] {
    auto path = c.Prepare(r.SHA256, target);
    if (!path) return updateResult{r, {}, path.err()};
    return updateResult{r, *path, std::nullopt};
  });
}
}  // namespace

// nextCheck can call now because now is declared, and so initialised, before it.
updateFlow::updateFlow(Client c, updateHost& h, std::function<clock::time_point()> clockNow)
    : client(std::move(c)), host(h), now(std::move(clockNow)), nextCheck(now() + firstCheckAfter) {
  client.stop = &stop_;
  launch = [this](const std::filesystem::path& app) -> result<void> {
    auto started = startDetached({{app.string(), "--upgraded"}, launchEnvironment, {}});
    if (!started) return started.err();
    return {};
  };
}

updateFlow::~updateFlow() {
  // Stopping first ends a running transfer; join would otherwise wait it out. The task uses stop_
  // and results, so it must be over before they are destroyed.
  stop_ = true;
  tasks_.close();
  tasks_.join();
}

void updateFlow::run(std::function<updateResult()> job) {
  tasks_.spawn("update", [this, job = std::move(job)] {
    updateResult r;
    try {
      r = job();
    } catch (const abortError& e) {  // the system's random source or hashing failed
      // An error still has to reach the queue: only taking a result clears busy, and a flow left
      // busy starts no further check.
      r.err = e.err();
    }
    results.put(std::move(r));
  });
}

// A relative XDG_DATA_HOME is ignored: with "data" there and HOME at /home/u, version 1.4.0 gives
// /home/u/.local/share/Ferrow/versions/1.4.0.
result<std::filesystem::path> versionsFolder(const updateFlow& f, std::string_view version) {
  std::filesystem::path base = f.dataHome;
  if (base.empty()) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
      base = xdg;
    else if (home && home[0] == '/')
      base = std::filesystem::path(home) / ".local" / "share";
    else
      return error{"HOME", {ENOENT, std::generic_category()}, {}};
  }
  return base / "Ferrow" / "versions" / std::string(version);
}

void updateLabel(updateFlow& f, const std::string& text) {
  f.host.setLabel(text);
}

void checkUpdate(updateFlow& f, bool manual) {
  if (f.busy) {
    // The running check's result is then reported as the user's.
    f.manual = f.manual || manual;
    return;
  }
  f.busy = true;
  f.manual = manual;
  f.nextCheck = f.now() + checkEvery;
  updateLabel(f, tr("正在检查更新…"));
  f.run([c = f.client] {
    auto r = c.Check();
    if (!r) return updateResult{std::nullopt, {}, r.err()};
    return updateResult{*r, {}, std::nullopt};
  });
}

void updateTick(updateFlow& f) {
  if (f.now() > f.nextCheck && !f.busy) checkUpdate(f, false);
  auto got = f.results.tryTake();
  if (!got) return;
  f.busy = false;
  updateLabel(f, tr("检查更新…"));

  if (got->err) {
    if (!f.manual) return;  // automatic checks fail silently
    if (isError(*got->err, feedNotConfigured))
      tell(f, title(f), tr("此构建未配置更新服务。"));
    else
      failed(f);
    return;
  }
  if (!got->release) {
    if (f.manual) tell(f, title(f), tr("暂无可用更新。"));
    return;
  }
  const Release& r = *got->release;
  std::string found = tr("发现新版本 %s", r.Version);
  updateLabel(f, found);
  if (!f.manual) {
    if (r.Version != f.announcedVersion) f.host.say(found);
    f.announcedVersion = r.Version;
    return;
  }
  if (f.packaged) {
    tell(f, title(f), found + "\n\n" + r.Notes + "\n\n" + tr("青岚由软件包管理器安装，请用它安装新版本。"));
    return;
  }
  if (!got->path.empty()) {
    f.preparedVersion = r.Version;
    f.preparedPath = got->path;
    activateUpdate(f);
  } else if (f.preparedVersion == r.Version && !f.preparedPath.empty()) {
    activateUpdate(f);  // downloaded before
  } else {
    std::string message = found + "\n\n" + r.Notes + "\n\n" + tr("下载并验证新版？旧版将保留。");
    if (f.host.alert(title(f), message, {tr("下载更新"), tr("取消")}) == 0) startDownload(f, r);
  }
}

bool busyFiles(updateFlow& f) {
  return f.host.filesBusy();
}

void activateUpdate(updateFlow& f) {
  if (f.preparedPath.empty()) return;
  auto refuseWhileBusy = [&f] {
    if (!busyFiles(f)) return false;
    tell(f, tr("青岚"), tr("请在文件传输结束后再升级。"));
    return true;
  };
  if (refuseWhileBusy()) return;
  if (f.host.alert(tr("青岚 %s", f.preparedVersion), tr("更新已验证。退出青岚并打开新版？"),
                   {tr("重启升级"), tr("取消")}) != 0)
    return;
  // Asked again because a transfer may have begun while the question was open.
  if (refuseWhileBusy()) return;
  // shutdown comes only after a successful start; otherwise the app stays open and the prepared
  // path is kept for another try.
  if (auto started = f.launch(f.preparedPath); !started) {
    failed(f);
    return;
  }
  f.host.shutdown();
}

}  // namespace ferrow
