#pragma once
// What the app's desktop entries share: where the running executable is, how an argument is
// written into an Exec line, and the owner-only folders they are written into.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

// The home folder of the account the process runs as; empty when unknown.
std::string accountHome();
// The target of /proc/self/exe: the absolute path the kernel started us from.
result<std::string> runningExecutable();
// An AppImage runs from a FUSE mount named .mount_XXXXXX under TMPDIR, removed when it quits.
bool inTemporaryMount(std::string_view path);
// The desktop-entry Exec form of one argument: double-quoted with ", `, $ and \ escaped; then the
// string-value escapes of the file format (backslash, control characters), and % doubled so it is
// not a field code.
std::string execArgument(std::string_view arg);

}  // namespace ferrow
