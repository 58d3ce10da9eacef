/*
 * Turns the text of Linux's /proc tables and of the ip command into typed facts about sockets,
 * routes and neighbours. The parsers work on text passed in and skip lines that do not fit, so
 * headers and damaged lines yield nothing instead of an error. Finding who has a port takes two
 * steps: portSockets gives the inodes of the matching sockets, and socketHolder searches the
 * processes' open descriptors for them.
 */
#include "direct/check/facts.h"

#include <charconv>
#include <system_error>

#include "base/files.h"
#include "direct/net/ipv4.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Comm is 16 bytes; a socket link's text is short.
constexpr std::size_t commMax = 64;
// Processes searched for a holder: enough for any desktop, and a bound on the time it takes.
constexpr int processesMax = 4096;

// Runs of blanks count as one separator and leading blanks add no empty field, so column numbers
// stay fixed despite padding. The views point into the caller's text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A last line without a newline is still passed on. The callback cannot end the loop, so callers
// that want the first match keep a flag or result and ignore later lines.
template <class fn>
void eachLine(std::string_view text, fn f) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    f(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
}

// The whole string must be the number: trailing characters, an empty string or a value too large
// for T give nullopt. A "0x" prefix is not accepted either.
template <class T>
std::optional<T> parseNumber(std::string_view s, int base) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// /proc's little-endian hexadecimal IPv4 form ("0100000A" is 10.0.0.1).
std::optional<ipv4> procAddress(std::string_view hex) {
  auto v = parseNumber<uint32_t>(hex, 16);
  if (!v || hex.size() != 8) return std::nullopt;
  // The lowest byte is the first part of the address: 0x0100000A gives 10, 0, 0, 1.
  return ipv4{static_cast<uint8_t>(*v), static_cast<uint8_t>(*v >> 8), static_cast<uint8_t>(*v >> 16),
              static_cast<uint8_t>(*v >> 24)};
}

}  // namespace

// The port is the hexadecimal part after the colon, so 39482 appears as 9A3A. The address before
// it is not compared, so a socket on any local address counts.
std::vector<unsigned long> portSockets(std::string_view procNet, uint16_t port, bool tcp) {
  std::vector<unsigned long> out;
  eachLine(procNet, [&](std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (f.size() < 10) return;
    std::string_view local = f[1];
    auto colon = local.find(':');
    if (colon == std::string_view::npos) return;
    auto p = parseNumber<uint16_t>(local.substr(colon + 1), 16);
    // TCP_LISTEN is 0x0A; a bound UDP socket shows 07 (closed) or 01 (connected).
    if (!p || *p != port || (tcp && f[3] != "0A")) return;
    if (auto inode = parseNumber<unsigned long>(f[9], 10); inode && *inode != 0) out.push_back(*inode);
  });
  return out;
}

// A process has a socket when one of its fd links reads "socket:[INODE]". The first such process
// is returned; nullopt also results when the holder's descriptors may not be read.
std::optional<portHolder> socketHolder(const std::vector<unsigned long>& inodes, const fs::path& proc) {
  if (inodes.empty()) return std::nullopt;
  std::vector<std::string> links;
  for (unsigned long i : inodes) links.push_back("socket:[" + std::to_string(i) + "]");
  std::error_code ec;
  int seen = 0;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end && seen < processesMax; it.increment(ec)) {
    auto pid = parseNumber<pid_t>(it->path().filename().string(), 10);
    if (!pid) continue;
    ++seen;
    // Kept apart from ec, so a process that has ended or belongs to another user is skipped
    // without ending the whole search.
    std::error_code fdErr;
    for (fs::directory_iterator fd(it->path() / "fd", fdErr), fdEnd; !fdErr && fd != fdEnd;
         fd.increment(fdErr)) {
      std::error_code linkErr;
      fs::path target = fs::read_symlink(fd->path(), linkErr);
      if (linkErr) continue;
      for (const std::string& l : links) {
        if (target.native() != l) continue;
        auto read = readFile(it->path() / "comm", commMax);
        // An unreadable name still leaves a useful answer: the pid with an empty name.
        std::string comm = read ? *read : std::string();
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
        return portHolder{*pid, comm};
      }
    }
  }
  return std::nullopt;
}

std::optional<routeAnswer> parseRouteGet(std::string_view text) {
  std::optional<routeAnswer> out;
  eachLine(text, [&](std::string_view line) {
    if (out) return;
    std::vector<std::string_view> f = fields(line);
    // ADDRESS [via GW] dev DEV [src SRC] …; "local"/"broadcast" may lead.
    routeAnswer r;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
      if (f[i] == "dev") r.dev = f[i + 1];
      if (f[i] == "via") r.via = f[i + 1];
      if (f[i] == "src") r.src = f[i + 1];
    }
    // Lines without a device, such as the indented "cache" line, are no answer.
    if (!r.dev.empty()) out = r;
  });
  return out;
}

bool arpAnswered(std::string_view procNetArp, std::string_view address) {
  bool found = false;
  eachLine(procNetArp, [&](std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // IP address, HW type, Flags (0x2: complete), HW address, Mask, Device
    if (f.size() < 6 || f[0] != address) return;
    auto flags = f[2].starts_with("0x") ? parseNumber<unsigned>(f[2].substr(2), 16) : std::nullopt;
    // An address that was asked for but never answered can stay in the table without the complete
    // flag, so being listed proves nothing.
    if (flags && (*flags & 0x2) && f[3] != "00:00:00:00:00:00") found = true;
  });
  return found;
}

std::optional<std::string> defaultGateway(std::string_view procNetRoute) {
  std::optional<std::string> out;
  eachLine(procNetRoute, [&](std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask …; RTF_GATEWAY is 0x2.
    if (out || f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") return;
    auto flags = parseNumber<unsigned>(f[3], 16);
    auto gw = procAddress(f[2]);
    // A default route without a gateway, as on a tunnel, does not end the search; later lines are
    // still tried.
    if (flags && (*flags & 0x2) && gw) out = formatIPv4(*gw);
  });
  return out;
}

}  // namespace ferrow
