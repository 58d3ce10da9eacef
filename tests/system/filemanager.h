#pragma once
// Files as a user copies and pastes them in a file manager: the clipboard's list of paths, and
// Ctrl+V in a Nautilus window (a stand-in on the session bus that says its folder).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tests/system/computer.h"

namespace ferrow::bed {

// What a file manager puts on the clipboard for a copy of these paths ("text/uri-list").
std::string uriList(const std::vector<std::filesystem::path>& paths);

// A Nautilus window in front on the computer, showing the folder, while this lives.
struct nautilusWindow {
  std::unique_ptr<childProcess> service, window;
};
result<nautilusWindow> nautilusInFront(computer& c, const std::filesystem::path& folder);

// Presses Ctrl+V on c until something arrives in folder (a staging folder first). The key is taken
// only once an offer is pending and a file manager is in front, a tick after both: the first press
// waits until Ferrow says the key is ready. When the press that took was; nullopt when nothing
// arrived within the time.
std::optional<steady::time_point> pasteWithCtrlV(computer& c, const std::filesystem::path& folder,
                                                 steady::duration within);

}  // namespace ferrow::bed
