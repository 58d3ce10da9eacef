/*
 * Composes a desktop entry, finds the folder it belongs in and writes it there only if the file's
 * content would change. installSendEntry reads the environment and the running executable's path,
 * then hands them to sendEntryFile for the place and sendEntry for the text. Those two get the
 * folders and the executable as arguments, so they can be called without touching the disk.
 */
#include "shell/sendentry.h"

#include <cstdlib>

#include "base/files.h"
#include "core/locale.h"
#include "shell/desktopentry.h"

namespace ferrow {
namespace {

// Desktop-entry locale keys of the nine languages, in the order of `languages`.
constexpr std::string_view entryLocales[] = {"zh_CN", "zh_TW", "en", "ja", "ko", "de", "fr", "es", "pt_BR"};
constexpr std::size_t entryMax = 65'536;

}  // namespace

std::filesystem::path sendEntryFile(std::string_view dataHome, std::string_view home) {
  std::filesystem::path data;
  if (!dataHome.empty() && dataHome.front() == '/')
    data = dataHome;
  else if (!home.empty() && home.front() == '/')
    data = std::filesystem::path(home) / ".local" / "share";
  else
    return {};
  return data / "applications" / sendEntryName;
}

std::string sendEntry(std::string_view executable) {
  std::string e = "[Desktop Entry]\nType=Application\nName=" + trIn("用青岚发送", 2) + "\n";
  // One index serves both tables, so `languages` must not outgrow entryLocales or this reads past
  // its end.
  for (std::size_t i = 0; i < languages.size(); ++i)
    e += "Name[" + std::string(entryLocales[i]) + "]=" + trIn("用青岚发送", static_cast<int>(i)) + "\n";
  e += "Exec=" + execArgument(executable) + " --send %F\n";
  e += "MimeType=application/octet-stream;inode/directory;all/all;\n";
  e += "NoDisplay=true\nTerminal=false\nStartupNotify=false\n";
  return e;
}

result<void> installSendEntry() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  auto file = sendEntryFile(dataHome ? dataHome : "", home && *home ? std::string(home) : accountHome());
  if (file.empty()) return error::sys("send entry: no home folder", EINVAL);
  auto exe = runningExecutable();
  if (!exe) return exe.err();
  if (inTemporaryMount(*exe)) return error::sys("send entry for " + *exe, EINVAL);
  std::string want = sendEntry(*exe);
  // An unreadable or missing file also leads to a write. The comparison is exact, so an executable
  // that moved gets a new Exec line.
  if (auto have = readFile(file, entryMax); have && *have == want) return {};
  if (auto made = makeFolders(file.parent_path()); !made) return made;
  return desktopWrite(file, want);
}

}  // namespace ferrow
