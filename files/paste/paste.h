#pragma once
// Paste into a folder: the pending file offer of another computer pasted where the user says —
// the folder of the file manager in front when it tells (Nautilus), else a folder chooser — and
// local files chosen in a panel offered to the group. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "session/hub.h"
#include "session/session.h"

namespace ferrow {

// What pasting asks of the app.
class pasteHost {
 public:
  virtual ~pasteHost() = default;
  // Gives Ctrl+V back before a panel opens; the tick takes it again when it should.
  virtual void releaseKey() = 0;
  // Whether the application in front is a file manager.
  virtual bool fileManagerInFront() = 0;
  // Offers local paths to the group as copied files (and forgets the pending offer).
  virtual void offerFiles(const std::vector<std::string>& paths) = 0;
};

struct pasteFlow {
  pasteFlow(desktop& d, sessionHub& h, pasteHost& app) : desk(d), sessions(h), host(app) {}
  desktop& desk;
  sessionHub& sessions;
  pasteHost& host;
  // The last folder pasted into: where the folder chooser starts (before the first paste: the
  // receiving folder).
  std::string lastFolder;
};

// The offer can still be pasted: a file offer from a ready session that may send to us, the
// clipboard has not moved on since, and the session still offers that id.
bool validOffer(sessionHub& h, const event& offer);
// Asks the source for the offer's files, to land in path; every outcome ends in a note.
void startPaste(pasteFlow& f, const std::string& path, const event& offer);
// The folder chooser for the offer, or an alert when there is nothing to paste. The offer is taken
// by value: the tick keeps running behind the chooser and may replace or drop the pending offer,
// and what the user confirms is the offer the chooser was opened for.
void chooseFolder(pasteFlow& f, std::optional<event> offer);
// Ctrl+V in a file manager: pastes into the folder it shows when it tells, else opens the chooser.
void fileManagerPaste(pasteFlow& f, std::optional<event> pending);
// The message for a file-manager query's result: 0, focusChanged or a fileManagerError.
std::string finderReason(int code);
// Local files and folders chosen in a panel, offered to the group.
void chooseSource(pasteFlow& f);

// The file manager was no longer in front when the paste came to ask it.
inline constexpr int focusChanged = -9999;
inline constexpr std::size_t sourceItemsMax = 50'000;

}  // namespace ferrow
