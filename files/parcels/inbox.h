#pragma once
// The receiving folder of direct send.
#include <string>
#include <string_view>

#include "core/settings.h"

namespace ferrow {

// The folder XDG_DOWNLOAD_DIR names in a user-dirs.dirs file ("$HOME/…" or an absolute path);
// empty when the file does not set it to something usable.
std::string downloadDirFrom(std::string_view userDirs, std::string_view home);

// The `Inbox` setting when set; else the Downloads folder (XDG_DOWNLOAD_DIR from
// configHome/user-dirs.dirs, else home/Downloads) joined with "Ferrow"; empty without a home.
// configHome is XDG_CONFIG_HOME (home/.config when empty or relative).
std::string inboxPath(const desktopSettings& s, std::string_view home, std::string_view configHome);
// The same from the environment (HOME, else the account's home; XDG_CONFIG_HOME).
std::string inboxPath(const desktopSettings& s);

}  // namespace ferrow
