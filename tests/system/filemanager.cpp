/*
 * Builds the clipboard text for copied files and plays a file manager window on a computer's
 * desktop, into which Ctrl+V is then pressed until the folder has entries.
 */
#include "tests/system/filemanager.h"

#include "tests/system/tree.h"

namespace ferrow::bed {
namespace {

constexpr const char* nautilusPath = "/org/gnome/Nautilus/window/1";

}  // namespace

std::string uriList(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) out += "file://" + p.string() + "\r\n";
  return out;
}

result<nautilusWindow> nautilusInFront(computer& c, const std::filesystem::path& folder) {
  nautilusWindow n;
  // The service is ready before the window appears, and both are given the same object path, which
  // links the window to the folder the service reports.
  auto service = c.startHelper({FERROW_NAUTILUS, nautilusPath, "file://" + folder.string()});
  if (!service) return service.err();
  n.service = std::move(*service);
  auto window = c.startHelper({FERROW_X11_CLIENT, "window", "--gtk", "org.gnome.Nautilus", "--class",
                               "org.gnome.Nautilus,org.gnome.Nautilus", "--object-path", nautilusPath});
  if (!window) return window.err();
  n.window = std::move(*window);
  return n;
}

bool pasteWithCtrlV(computer& c, const std::filesystem::path& folder, steady::duration within) {
  return waitFor(
      [&] {
        // Each round presses once and watches the folder for 1.5 seconds; the first entry ends
        // both waits, so no further key is sent.
        c.desk().key("ctrl+v");
        return waitFor([&] { return hasEntries(folder); }, 1500ms, 50ms);
      },
      within, 10ms);
}

}  // namespace ferrow::bed
