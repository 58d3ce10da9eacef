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

// Replaces path atomically with bytes: writes a new private (0600) temporary file in the same
// folder, syncs it and renames it over path. On any failure the old file is untouched and no
// temporary file remains. Errors carry errno in code.
result<void> desktopWrite(const std::filesystem::path& path, std::string_view bytes);

// The whole file. A missing file gives an error whose code is ENOENT (test with err().is(ENOENT));
// a file longer than limit gives EFBIG, found before the contents are allocated.
result<std::string> readFile(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

}  // namespace ferrow
