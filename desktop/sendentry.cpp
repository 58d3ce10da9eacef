/*
 * Renders the "send" desktop entry and keeps at most one useful copy of it. installSendEntry
 * collects the paths from the environment and the running executable, then writeSendEntry compares
 * the wanted text with the system folders first and the user's file second. Every comparison is on
 * the whole text, so an entry for another executable or with older content counts as a different
 * one.
 */
#include "desktop/sendentry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "core/locale.h"
#include "desktop/desktopentry.h"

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
  // The plain Name is the fallback for locales without a key of their own; index 2 is "en" in
  // entryLocales.
  std::string e = "[Desktop Entry]\nType=Application\nName=" + trIn("用青岚发送", 2) + "\n";
  for (std::size_t i = 0; i < languages.size(); ++i)
    e += "Name[" + std::string(entryLocales[i]) + "]=" + trIn("用青岚发送", static_cast<int>(i)) + "\n";
  // %F is added outside execArgument, which would double its % and turn the field code into plain
  // text.
  e += "Exec=" + execArgument(executable) + " --send %F\n";
  e += "MimeType=application/octet-stream;inode/directory;\n";
  e += "NoDisplay=true\nTerminal=false\nStartupNotify=false\n";
  return e;
}

std::vector<std::filesystem::path> systemDataDirs(std::string_view value) {
  std::vector<std::filesystem::path> dirs;
  // Cuts one item off the front per turn. "/a:relative::/b/" gives /a and /b/: the relative and
  // the empty item are dropped.
  while (!value.empty()) {
    auto colon = value.find(':');
    std::string_view dir = value.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  }
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

result<void> writeSendEntry(const std::filesystem::path& file, std::string_view executable,
                            const std::vector<std::filesystem::path>& systemDirs) {
  std::string want = sendEntry(executable);
  for (const auto& dir : systemDirs) {
    auto installed = readFile(dir / "applications" / sendEntryName, entryMax);
    // A folder without the entry, or with a different one, does not settle the matter, so the next
    // folder is tried.
    if (!installed || *installed != want) continue;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return error::sys("remove " + file.string(), errno);
    return {};
  }
  // An entry that already matches is left untouched, so repeated calls do not rewrite the file.
  if (auto have = readFile(file, entryMax); have && *have == want) return {};
  if (auto made = makeFolders(file.parent_path()); !made) return made;
  return desktopWrite(file, want);
}

result<void> installSendEntry() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  auto file = sendEntryFile(dataHome ? dataHome : "", home && *home ? std::string(home) : accountHome());
  if (file.empty()) return error::sys("send entry: no home folder", EINVAL);
  auto exe = runningExecutable();
  if (!exe) return exe.err();
  if (inTemporaryMount(*exe)) return error::sys("send entry for " + *exe, EINVAL);
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  return writeSendEntry(file, *exe, systemDataDirs(dataDirs ? dataDirs : ""));
}

}  // namespace ferrow
