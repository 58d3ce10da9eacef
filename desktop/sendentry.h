#pragma once
// "Send with Ferrow" in the file managers: a desktop entry that takes any file or folder and runs
// the app with "--send", which hands them to the running instance. It stays out of the menus
// (NoDisplay) and is never made the default application of anything.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrow {

inline constexpr std::string_view sendEntryName = "app.quelmo.send.desktop";

// dataHome/applications/app.quelmo.send.desktop (dataHome is XDG_DATA_HOME; home/.local/share
// when empty or relative); empty when neither is known.
std::filesystem::path sendEntryFile(std::string_view dataHome, std::string_view home);
// The entry for executable, named in all nine languages.
std::string sendEntry(std::string_view executable);
// The data folders of XDG_DATA_DIRS (its absolute ones), else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> systemDataDirs(std::string_view value);
// Writes the entry for executable at file unless it is already there as it would be written.
// Where a system data folder holds that same entry (the package installs it), nothing is written
// and a copy at file is removed: it would hide the package's entry and outlive it.
result<void> writeSendEntry(const std::filesystem::path& file, std::string_view executable,
                            const std::vector<std::filesystem::path>& systemDirs);
// writeSendEntry for the running executable, at sendEntryFile of the environment; refused
// (EINVAL) for an executable in a temporary mount, whose path is gone once it quits.
result<void> installSendEntry();

}  // namespace ferrow
