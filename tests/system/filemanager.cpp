/*
 * Plays a user who copies and pastes files in a file manager. The window and the bus service
 * behind it are started with the same object path, which ties the window in front to the folder
 * that the service reports. Pasting is judged by the folder alone: the key is pressed again and
 * again until entries show up there.
 */
#include "tests/system/filemanager.h"

#include "tests/system/tree.h"

namespace ferrow::bed {
namespace {

constexpr const char* nautilusPath = "/org/gnome/Nautilus/window/1";
// The main window's hint once Ctrl+V is Ferrow's.
constexpr const char* keyReady = "文件管理器快捷键已就绪，按 Ctrl+V 粘贴。";

}  // namespace

std::string uriList(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) out += "file://" + p.string() + "\r\n";
  return out;
}

result<nautilusWindow> nautilusInFront(computer& c, const std::filesystem::path& folder) {
  nautilusWindow n;
  auto service = c.startHelper({FERROW_NAUTILUS, nautilusPath, "file://" + folder.string()});
  if (!service) return service.err();
  n.service = std::move(*service);
  auto window = c.startHelper({FERROW_X11_CLIENT, "window", "--gtk", "org.gnome.Nautilus", "--class",
                               "org.gnome.Nautilus,org.gnome.Nautilus", "--object-path", nautilusPath});
  if (!window) return window.err();
  n.window = std::move(*window);
  return n;
}

std::optional<steady::time_point> pasteWithCtrlV(computer& c, const std::filesystem::path& folder,
                                                 steady::duration within) {
  // The wait for the hint is taken out of the same time budget as the presses.
  auto until = steady::now() + within;
  // A window showing another page has no hint: then the presses alone tell.
  waitFor([&] { return c.find("label", keyReady).has_value(); }, std::min<steady::duration>(within, 10s),
          5ms);
  steady::time_point pressed;
  // Each try overwrites the press time, so the result belongs to the last press, the one whose 1.5
  // s watch saw entries.
  bool arrived = waitFor(
      [&] {
        pressed = steady::now();
        c.desk().key("ctrl+v");
        return waitFor([&] { return hasEntries(folder); }, 1500ms, 5ms);
      },
      until - steady::now(), 0ms);
  if (!arrived) return std::nullopt;
  return pressed;
}

}  // namespace ferrow::bed
