/*
 * Keeps the list of file deliveries the user sees and carries out their choices about them.
 * parcelTick drives it: it hands dropped paths to parcelChoose, moves new deliveries from the
 * intake to the front of ui.tasks, lets acceptParcel settle incoming ones, then walks the list to
 * post notices and trim old entries. taskAction and manageParcels work through ui.selected, which
 * is checked against the list before use. ui.announced is keyed by a delivery's address, so an
 * entry is erased together with its task.
 */
#include "files/panels/board.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/printf.h>
#include <utf8proc.h>

#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Bytes per MiB: 1,572,864 bytes are shown as 1.50.
constexpr double mib = 1'048'576.0;
constexpr std::size_t titleNameMax = 24;

// The object's address serves as the key, so the progress notices and the closing one for a
// delivery name the same notification.
std::string noticeKey(const delivery& d) {
  return fmt::format("parcel-{}", static_cast<const void*>(&d));
}

// The first n code points of s, or s when it has no more than that.
std::string firstChars(const std::string& s, std::size_t n, bool& cut) {
  std::size_t i = 0, chars = 0;
  cut = false;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // utf8proc reports a malformed sequence as a negative length. Stepping one byte and counting
    // it as a character keeps the loop moving.
    if (len <= 0) len = 1;
    // Tested before counting, so exactly n characters come back whole with cut false, and a longer
    // string ends where character n + 1 begins, never inside a sequence.
    if (chars == n) {
      cut = true;
      return s.substr(0, i);
    }
    ++chars;
    i += static_cast<std::size_t>(len);
  }
  return s;
}

bool inList(const parcelPanels& ui, const deliveryPtr& d) {
  for (const auto& t : ui.tasks)
    if (t == d) return true;
  return false;
}

std::string containing(const std::string& path) {
  return fs::path(path).parent_path().string();
}

void progressNotice(parcelPanels& ui, const desktopSettings& s, const delivery& d) {
  int64_t total = d.total.load(), done = d.done.load();
  if (s.QuietDelivery || total <= 0 || done <= 0 || d.finished) return;
  auto now = clock::now();
  // A new entry holds the default time, meaning nothing shown yet. The entry's existence later
  // tells parcelTick that there is a progress notification to finish.
  auto& last = ui.progressShown[&d];
  if (last != clock::time_point{} && now - last < progressEvery) return;
  last = now;
  ui.desk.notifyProgress(noticeKey(d), tr("文件直传"), parcelTitle(s, d),
                         static_cast<int>(done * 100 / total), false);
}

}  // namespace

std::string parcelTitle(const desktopSettings& s, const delivery& d) {
  bool cut = false;
  std::string name = firstChars(d.name, titleNameMax, cut);
  // Cut one shorter to make room for the ellipsis: 24 characters stay whole, while 25 become 23
  // plus "…".
  if (cut) name = firstChars(d.name, titleNameMax - 1, cut) + "…";
  return fmt::sprintf("%s%s · %s · %s · %.2f / %.2f MiB", d.incoming ? "← " : "→ ",
                      display(s, d.peer->remote), name, d.state(), static_cast<double>(d.done.load()) / mib,
                      static_cast<double>(d.total.load()) / mib);
}

bool showFolder(desktop& desk, const std::string& folder) {
  if (desk.openFolder(folder)) return true;
  desk.alert(tr("文件直传"), tr("没有可以打开文件夹的文件管理器。文件在 %s", folder), {tr("知道了")});
  return false;
}

void openInbox(desktop& desk, const std::string& folder) {
  if (folder.empty()) return;
  fs::path sofar;
  for (const auto& part : fs::path(folder)) {
    sofar /= part;
    // Each level is tried in turn, for "/a/b" first "/", then "/a", then "/a/b". Existing levels
    // are fine, but EEXIST also comes back for a plain file, hence the directory check below.
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  showFolder(desk, folder);
}

void acceptParcel(parcelPanels& ui, const deliveryPtr& d) {
  auto s = ui.settings.get();
  const peer& p = *d->peer;
  // Worked out once, so the folder named in the question is the one the parcel is saved to.
  std::string folder = ui.host.inbox(*s);
  // An empty folder passed to decide means refusal. This test comes before AutoReceive, so a
  // device's automatic acceptance cannot override a ban on receiving.
  if (s->DisableDelivery || !allow(*s, direction::receive, p.remote)) {
    ui.parcels.decide(d, "");
    return;
  }
  if (auto rule = s->Devices.find(p.remote.ID); rule != s->Devices.end() && rule->second.AutoReceive) {
    ui.parcels.decide(d, folder);
    return;
  }
  std::string text = fmt::sprintf(tr("%s\n%s (%d) · %.2f MiB\n%s"), target(*s, p.remote), d->name, d->count,
                                  static_cast<double>(d->total.load()) / mib, folder);
  ui.desk.activate();
  // Button 1 is save; any other answer refuses.
  bool save = ui.desk.alert(tr("接收文件？"), text, {tr("取消"), tr("保存")}) == 1;
  ui.parcels.decide(d, save ? folder : "");
}

void parcelTick(parcelPanels& ui, bool mayAsk) {
  if (mayAsk && !ui.dropped.empty()) {
    // Taken out before parcelChoose runs, so paths dropped while it is busy collect in an empty
    // list for a later tick. While paused they are discarded.
    auto paths = std::move(ui.dropped);
    ui.dropped.clear();
    if (!ui.paused.load()) parcelChoose(ui, paths, true);
  }
  while (mayAsk) {
    auto d = ui.parcels.intake.tryTake();
    if (!d) break;
    if (ui.paused.load() || !(*d)->peer->ready) continue;
    ui.tasks.push_front(*d);
    if ((*d)->incoming && !(*d)->accepted && !(*d)->finished) acceptParcel(ui, *d);
  }

  // Read again here because the dialogs above may have stayed open for a while.
  auto s = ui.settings.get();
  // Counts running tasks as well, newest first: with five running at the front, 27 finished ones
  // stay behind them. Running tasks are never dropped, whatever the count.
  std::size_t kept = 0;
  for (auto it = ui.tasks.begin(); it != ui.tasks.end();) {
    const deliveryPtr& d = *it;
    if (!d->finished) {
      progressNotice(ui, *s, *d);
      ++kept;
      ++it;
      continue;
    }
    if (!ui.announced.contains(d.get())) {
      ui.announced.insert(d.get());
      // The log keeps the line long after the task has left the list: it names the item.
      ui.status.fileNote(d->name + "   ·   " + d->state());
      std::string result = d->result();
      // True if a progress notice was ever shown. That notification is then finished even under
      // QuietDelivery; without one, only a saved result is announced.
      bool progress = ui.progressShown.erase(d.get()) > 0;
      if (progress) {
        ui.desk.notifyProgress(noticeKey(*d), tr("文件直传"),
                               result.empty() ? parcelTitle(*s, *d) : d->state(), -1, true);
      } else if (!result.empty() && !s->QuietDelivery) {
        ui.desk.notify(tr("文件直传"), tr("已保存"));
      }
      // Opened by itself: without a file manager the status says where the file went.
      if (!result.empty() && s->OpenFolder && !ui.desk.openFolder(containing(result)))
        ui.status.say(tr("没有可以打开文件夹的文件管理器。文件在 %s", containing(result)));
    }
    if (kept < finishedKept) {
      ++kept;
      ++it;
    } else {
      // d refers into the list, so everything that needs it must come before the erase.
      ui.announced.erase(d.get());
      if (ui.selected == d) ui.selected.reset();
      it = ui.tasks.erase(it);
    }
  }
}

deliveryPtr cancelTarget(const parcelPanels& ui) {
  auto cancellable = [](const deliveryPtr& d) { return !d->finished.load() && !d->commit.load(); };
  // A selected task that can no longer be cancelled yields null instead of falling through to the
  // search, so another task is not cancelled in its place.
  if (ui.selected && inList(ui, ui.selected)) return cancellable(ui.selected) ? ui.selected : nullptr;
  deliveryPtr only;
  for (const auto& d : ui.tasks) {
    if (!cancellable(d)) continue;
    if (only) return nullptr;  // which one is for the user to say
    only = d;
  }
  return only;
}

void taskAction(parcelPanels& ui, command cmd) {
  deliveryPtr sel = ui.selected && inList(ui, ui.selected) ? ui.selected : nullptr;
  switch (cmd) {
    case command::cancelTransfer:
      if (deliveryPtr d = cancelTarget(ui)) ui.parcels.cancel(d);
      break;
    case command::openFolder:
      if (sel && sel->finished && !sel->result().empty())
        showFolder(ui.desk, containing(sel->result()));
      else
        openInbox(ui.desk, ui.host.inbox(*ui.settings.get()));
      break;
    case command::clearTransfers:
      // Only finished tasks go; running ones stay listed and keep their selection.
      for (auto it = ui.tasks.begin(); it != ui.tasks.end();) {
        if ((*it)->finished) {
          ui.announced.erase(it->get());
          if (ui.selected == *it) ui.selected.reset();
          it = ui.tasks.erase(it);
        } else {
          ++it;
        }
      }
      break;
    default:
      break;
  }
}

void manageParcels(parcelPanels& ui) {
  auto s = ui.settings.get();
  std::string folder = ui.host.inbox(*s);
  if (ui.tasks.empty()) {
    openInbox(ui.desk, folder);
    return;
  }
  alertRequest r;
  r.title = tr("文件直传");
  r.message = folder;
  r.buttons = {tr("打开文件夹"), tr("取消传输"), tr("清空记录"), tr("取消")};
  popUpList list;
  for (const auto& d : ui.tasks) list.items.push_back(parcelTitle(*s, *d));
  r.popUp = std::move(list);
  // The answer is an index into the list as shown. Ticks during the dialog may trim ui.tasks, so
  // the index is looked up in this copy, which also keeps the deliveries alive.
  std::vector<deliveryPtr> shown(ui.tasks.begin(), ui.tasks.end());
  alertAnswer a = ui.desk.runAlert(r);
  auto chosen =
      a.selected >= 0 && static_cast<std::size_t>(a.selected) < shown.size() ? shown[a.selected] : nullptr;
  if (a.button == 0 || a.button == 1) {
    // Set first because taskAction reads it. With nothing chosen it becomes null: opening then
    // goes to the receiving folder, and cancelling to the one cancellable task, if there is just
    // one.
    ui.selected = chosen;
    taskAction(ui, a.button == 0 ? command::openFolder : command::cancelTransfer);
  } else if (a.button == 2) {
    taskAction(ui, command::clearTransfers);
  }
}

}  // namespace ferrow
