#pragma once
// The sync code file: exactly four ASCII digits in "code".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

inline constexpr std::string_view codeFile = "code";
bool validCode(std::string_view code);
// The code of the folder; empty when missing or not valid.
std::string readCode(const std::filesystem::path& folder);
result<void> writeCode(const std::filesystem::path& folder, std::string_view code);
// The code to propose: the current one, else a random one of four digits.
std::string proposeCode(std::string_view current);

// What start-up finds in the code file.
enum class codeState {
  valid,       // exactly four digits
  missing,     // no file: the first start
  spaced,      // four digits with white space around them, as editors save them
  damaged,     // anything else
  unreadable,  // the file cannot be read
};
struct codeFileState {
  codeState state = codeState::missing;
  std::string code;  // valid: the code; spaced: the digits
  error cause;       // unreadable: why
};
codeFileState inspectCode(const std::filesystem::path& folder);

// The pairings of the trust store, under whatever code it was written.
struct savedPairings {
  std::string group;                // its first line, the group line
  std::size_t count = 0;            // its device lines
  std::optional<std::string> code;  // the code of that group
};
// Nothing when the store is missing, unreadable or holds no pairing.
std::optional<savedPairings> pairingsOnFile(const std::filesystem::path& folder);

}  // namespace ferrow
