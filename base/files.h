#pragma once
// Whole-file reads and the atomic replace used for every file the app rewrites.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

// Prefix of the temporary file desktopWrite creates beside its target.
inline constexpr std::string_view desktopTempPrefix = ".qm-pref-";

// Symbolic links followed one at a time, at most this many.
inline constexpr int linkHopsMax = 40;

// The file a path names once symbolic links in its last component are followed: the path itself
// when it is no link or does not exist; a link's target need not exist. ELOOP past linkHopsMax.
result<std::filesystem::path> throughLinks(const std::filesystem::path& path);

// Replaces path atomically with bytes: writes a new private (0600) temporary file in the same
// folder, syncs it and renames it over path. A symbolic link at path stays: its target is
// replaced, from a temporary file in the target's folder. On any failure the old file is untouched
// and no temporary file remains. Errors carry errno in code.
result<void> desktopWrite(const std::filesystem::path& path, std::string_view bytes);

// Creates path and its missing parents, each new one exactly owner-only (0700); existing folders
// keep their mode. An existing folder may answer EACCES or EROFS and still counts; a file in the
// way gives ENOTDIR.
result<void> makeFolders(const std::filesystem::path& path);

// The whole file, read through symbolic links (throughLinks). Only a regular file is read: it is
// opened without blocking, so a FIFO or device in its place gives ESPIPE (a folder EISDIR) instead
// of waiting. A missing file gives an error whose code is ENOENT (test with err().is(ENOENT)); a
// file longer than limit gives EFBIG, found before the contents are allocated.
result<std::string> readFile(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

}  // namespace ferrow
