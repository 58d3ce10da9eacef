/*
 * Keeps the login item as one file in the autostart folder, with no other state. setLogin works
 * out the path from the environment at each call, then either removes the file or renders an entry
 * for the running executable and writes it. Unusable paths are refused before a folder is created,
 * so a refusal leaves the disk as it was.
 */
#include "desktop/login.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "desktop/desktopentry.h"

namespace ferrow {
namespace {

error sysError(std::string_view what, std::string_view subject, int errnum) {
  return error::sys(std::string(what) + " " + std::string(subject) + ": " + std::strerror(errnum), errnum);
}

}  // namespace

std::filesystem::path loginFile(std::string_view configHome, std::string_view home) {
  std::filesystem::path config;
  if (!configHome.empty() && configHome.front() == '/')
    config = configHome;
  else if (!home.empty())
    config = std::filesystem::path(home) / ".config";
  else
    return {};
  return config / "autostart" / loginName;
}

std::filesystem::path loginFile() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A HOME that is set but empty counts as unset, so accountHome() is asked in both cases.
  std::string homeFolder = home && *home ? home : accountHome();
  return loginFile(configHome ? configHome : "", homeFolder);
}

std::string loginAgent(std::string_view executable) {
  return "[Desktop Entry]\nType=Application\nName=Ferrow\nExec=" + execArgument(executable) +
         " --background\n";
}

result<void> writeLogin(const std::filesystem::path& file, std::string_view executable) {
  if (file.empty()) return sysError("login item", "(no home folder)", EINVAL);
  if (executable.empty() || executable.front() != '/' || inTemporaryMount(executable))
    return sysError("login item for", executable, EINVAL);
  if (auto made = makeFolders(file.parent_path()); !made) return made;
  return desktopWrite(file, loginAgent(executable));
}

result<void> removeLogin(const std::filesystem::path& file) {
  if (file.empty()) return sysError("login item", "(no home folder)", EINVAL);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return sysError("remove", file.string(), errno);
  return {};
}

result<void> setLogin(bool on) {
  auto file = loginFile();
  // Switching off needs no executable, so it also works where runningExecutable fails or
  // writeLogin would refuse the path.
  if (!on) return removeLogin(file);
  auto exe = runningExecutable();
  if (!exe) return exe.err();
  return writeLogin(file, *exe);
}

}  // namespace ferrow
