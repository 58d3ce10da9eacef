#include "direct/net/holder.h"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "base/files.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// A socket table has a line of 150 bytes per socket; more than this many sockets is not read.
constexpr std::size_t tableMax = 16u << 20;
constexpr std::size_t commMax = 256;

// The i-th field of a line split at spaces; empty past the end.
std::string_view field(std::string_view line, int i) {
  std::size_t at = 0;
  for (int k = 0;; ++k) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    std::size_t end = line.find(' ', at);
    if (k == i) return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end == std::string_view::npos) return {};
    at = end;
  }
}

// The inode of the socket on port in one /proc/net table: listening (TCP state 0A) or bound (UDP
// state 07); 0 when none.
unsigned long socketInode(const fs::path& table, uint16_t port, std::string_view state) {
  auto text = readFile(table, tableMax);
  if (!text) return 0;
  std::string_view rest = *text;
  for (bool header = true; !rest.empty(); header = false) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (header) continue;
    std::string_view local = field(line, 1);
    auto colon = local.rfind(':');
    if (colon == std::string_view::npos || field(line, 3) != state) continue;
    unsigned p = 0;
    auto hex = local.substr(colon + 1);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), p, 16).ec != std::errc{} || p != port) continue;
    unsigned long inode = 0;
    auto n = field(line, 9);
    if (std::from_chars(n.data(), n.data() + n.size(), inode).ec == std::errc{} && inode != 0) return inode;
  }
  return 0;
}

}  // namespace

std::string portHolder(uint16_t port, bool udp, const fs::path& proc) {
  unsigned long inode = 0;
  for (const char* table : udp ? std::array{"udp", "udp6"} : std::array{"tcp", "tcp6"})
    if (!inode) inode = socketInode(proc / "net" / table, port, udp ? "07" : "0A");
  if (!inode) return {};
  const std::string link = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (fs::directory_iterator p(proc, ec), end; !ec && p != end; p.increment(ec)) {
    std::string pid = p->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdErr;
    for (fs::directory_iterator fd(p->path() / "fd", fdErr), last; !fdErr && fd != last;
         fd.increment(fdErr)) {
      std::error_code linkErr;
      if (fs::read_symlink(fd->path(), linkErr).string() != link) continue;
      auto comm = readFile(p->path() / "comm", commMax);
      if (!comm) return {};
      std::string name = *comm;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      return name;
    }
  }
  return {};
}

}  // namespace ferrow
