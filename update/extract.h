#pragma once
// Unpacking a release package: a zip archive whose entries must all be regular files with clean,
// case-unique names from the platform's list, written only inside a fresh folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace ferrow {

inline constexpr std::size_t archiveEntriesMax = 300;
inline constexpr uint64_t archiveBytesMax = 536'870'912;

// The permissions of an allowed entry name, or nullopt for a name the platform's list lacks.
std::optional<unsigned> allowedEntry(std::string_view platform, std::string_view name);

// The prepared app inside the unpacked folder: "Ferrow/Ferrow", "Ferrow.app" or "Ferrow.exe".
std::string_view appEntry(std::string_view platform);

// Unpacks archive into destination, an empty folder. Any refusal is validationError (or the
// incomplete-app error) and removes what was written; a file system error keeps its own error.
result<void> extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::string_view platform);

}  // namespace ferrow
