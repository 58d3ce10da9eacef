#pragma once
// The node daemon's JSON answers as records. Keys match without regard to letter case and
// unknown keys are ignored.
#include <string_view>

#include "network/node/overlay.h"

namespace ferrow::embedded {

// Answers larger than this are refused before parsing (a status with hundreds of peers stays far
// below it).
inline constexpr std::size_t answerLimit = 8 << 20;

outcome<nodeStatus> parseStatus(std::string_view json);
outcome<whoIsAnswer> parseWhoIs(std::string_view json);

}  // namespace ferrow::embedded
