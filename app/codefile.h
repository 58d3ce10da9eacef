#pragma once
// The sync code file: exactly four ASCII digits in "code".
#include <filesystem>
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

}  // namespace ferrow
