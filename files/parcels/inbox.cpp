/*
 * Works out the folder for received parcels. A folder in the settings wins outright; otherwise the
 * desktop's user-dirs.dirs file is parsed for the download folder, with Downloads under the home
 * as the fallback, and "Ferrow" is appended. The shorter inboxPath fetches the home and config
 * folders from the environment and passes them to the longer one, which does the choosing. Nothing
 * is created here.
 */
#include "files/parcels/inbox.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t userDirsMax = 65'536;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Brings paths to one form for comparison: "/home/u/" and "/home/u/." both become "/home/u".
std::string cleaned(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string downloadDirFrom(std::string_view text, std::string_view home) {
  std::string found;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    if (line.substr(0, key.size()) != key) continue;
    line = trim(line.substr(key.size()));
    // The prefix test alone would also match a longer key; demanding "=" next rules that out.
    if (line.empty() || line.front() != '=') continue;
    line = trim(line.substr(1));
    // The format's own rule: a double-quoted value, "$HOME/…" or absolute.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string value;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
      // A backslash makes the next character literal. The bound keeps it from reaching the closing
      // quote.
      if (line[i] == '\\' && i + 2 < line.size()) ++i;
      value.push_back(line[i]);
    }
    std::string path;
    // "$HOME" must end there or be followed by a slash, so "$HOMEWORK/x" is rejected. With home
    // "/home/u", "$HOME/Files/" gives "/home/u/Files".
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      path = std::string(home) + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      path = value;
    // $HOME alone means "no such folder" to xdg-user-dirs.
    if (!path.empty() && cleaned(path) != cleaned(std::string(home)))
      found = cleaned(path);
    else
      found.clear();
  }
  // The last well-formed assignment decides, and an unusable one clears what an earlier line had
  // set.
  return found;
}

std::string inboxPath(const desktopSettings& s, std::string_view home, std::string_view configHome) {
  if (!s.Inbox.empty()) return s.Inbox;
  // A relative home gives an empty result, even when configHome is absolute.
  if (home.empty() || home[0] != '/') return {};
  fs::path config =
      !configHome.empty() && configHome[0] == '/' ? fs::path(configHome) : fs::path(home) / ".config";
  std::string downloads;
  if (auto text = readFile(config / "user-dirs.dirs", userDirsMax)) downloads = downloadDirFrom(*text, home);
  if (downloads.empty()) downloads = (fs::path(home) / "Downloads").string();
  return (fs::path(downloads) / "Ferrow").string();
}

std::string inboxPath(const desktopSettings& s) {
  std::string home;
  // A HOME that is unset or relative is passed over for the account's entry in the user database.
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return inboxPath(s, home, config ? config : "");
}

}  // namespace ferrow
