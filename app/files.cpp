#include "app/files.h"

#include "app/hotkeys.h"
#include "clipboard/capture.h"

namespace ferrow {

void installFiles(controller& c) {
  pasteFlow& f = c.paste;
  f.releaseKey = [&c] { hot(c, false); };
  f.fileManagerInFront = [&c] { return isFileManager(c.desk.frontApplication()); };
  f.offerFiles = [&c](const std::vector<std::string>& paths) {
    clipboardSide& side = c.clipboard;
    side.board.pending.reset();
    // The clipboard itself is unchanged: its current content is not a new copy.
    side.board.lastChange = c.desk.changeCount();
    clip files;
    files.kind = clipFiles;
    files.paths = paths;
    files.count = static_cast<int32_t>(paths.size());
    sendDesktop(side, files, nullptr);
  };
  // Ctrl+V is registered only from now on, while an offer is pending and a file manager is in front.
  c.forClipboard.enablePaste();
}

}  // namespace ferrow
