#pragma once
#include <string>

#include "base/error.h"

namespace ferrow {

// The user's message for a file error of a known class — permission, full disk, missing item,
// tested in this order and looking through wrapped causes — or empty for any other error.
std::string fileIssue(const error& e);
// True when e (or what it wraps) is the end of a connection: the other computer went away, could
// not be reached in time, or the session was closed under the operation.
bool linkLost(const error& e);

// Why one of the app's own files or folders cannot be used, in the user's words, for an alert that
// names the path beside it: the first system error of the chain (looking through wrapping), by its
// class or else its system text; an error without any system error is damaged content.
std::string fileCause(const error& e);

}  // namespace ferrow
