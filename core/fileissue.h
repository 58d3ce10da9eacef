#pragma once
#include <string>

#include "base/error.h"

namespace ferrow {

// The user's message for a file error of a known class — permission, full disk, missing item,
// tested in this order and looking through wrapped causes — or empty for any other error.
std::string fileIssue(const error& e);

}  // namespace ferrow
