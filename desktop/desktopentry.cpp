/*
 * Looks up the account's home directory and the running program's path, recognises temporary mount
 * paths and escapes desktop-entry arguments, with no state shared between calls.
 */
#include "desktop/desktopentry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ferrow {
namespace {

error sysError(std::string_view what, std::string_view subject, int errnum) {
  return error::sys(std::string(what) + " " + std::string(subject) + ": " + std::strerror(errnum), errnum);
}

}  // namespace

std::string accountHome() {
  std::vector<char> buf(16 * 1024);
  passwd pw{};
  passwd* found = nullptr;
  // A zero return with found still null means the user has no passwd entry; pw_dir points into
  // buf, so it is returned as a copy.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return {};
  return pw.pw_dir;
}

// The target of /proc/self/exe: the absolute path the kernel started us from.
result<std::string> runningExecutable() {
  for (std::size_t size = 1024; size <= 64 * 1024; size *= 2) {
    std::string path(size, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return sysError("readlink", "/proc/self/exe", errno);
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // counts as truncated and is doubled.
    if (static_cast<std::size_t>(n) < size) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
  }
  return sysError("readlink", "/proc/self/exe", ENAMETOOLONG);
}

bool inTemporaryMount(std::string_view path) {
  return path.find("/.mount_") != std::string_view::npos;
}

// Quoting must come before value escaping, which doubles the backslashes quoting added: $ becomes
// \$ and then \\$, a lone backslash ends as four, and % becomes %%.
std::string execArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace ferrow
