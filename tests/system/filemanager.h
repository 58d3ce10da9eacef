#pragma once
// Files as a user copies and pastes them in a file manager: the clipboard's list of paths, and
// Ctrl+V in a Nautilus window (a stand-in on the session bus that says its folder).
#include <filesystem>
#include <memory>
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

// Presses Ctrl+V on c until something arrives in folder (a staging folder first): the key is taken
// only once the offer is pending, a tick after it arrived.
bool pasteWithCtrlV(computer& c, const std::filesystem::path& folder, steady::duration within);

}  // namespace ferrow::bed
