#pragma once
// Starting the app at login: an XDG autostart entry that runs the executable with "--background".
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

inline constexpr std::string_view loginName = "app.quelmo.login.desktop";

// The autostart entry inside configHome (the value of XDG_CONFIG_HOME), or inside home/.config
// when configHome is empty or relative (the XDG rule: relative values are ignored). Empty when
// neither folder is known.
std::filesystem::path loginFile(std::string_view configHome, std::string_view home);

// The same from XDG_CONFIG_HOME and HOME (else the account's home), read at the call.
std::filesystem::path loginFile();

// The entry's content: Exec runs executable with "--background".
std::string loginAgent(std::string_view executable);

// Writes the entry for executable at file through the atomic writer, creating missing folders
// with mode 0700. Refused with EINVAL, writing nothing, when file is empty or executable is not
// an absolute path or lives in a temporary mount (an AppImage's /tmp/.mount_…), whose path is gone
// once the app quits.
result<void> writeLogin(const std::filesystem::path& file, std::string_view executable);

// Removes the entry at file. An entry that is already absent is success: the user's wish holds.
result<void> removeLogin(const std::filesystem::path& file);

// Switches the login item on (for the running executable) or off, at loginFile().
result<void> setLogin(bool on);

}  // namespace ferrow
