/*
 * Converts between clipboard file lists and absolute local paths. When parsing, each trimmed line
 * goes through localPath, which checks and decodes the URI and then has cleanPath normalise the
 * result; one refused line empties the whole list. The GNOME form only adds an operation line in
 * front, so its parser hands the rest to parseURIList. Both writers encode through fileURI.
 */
#include "platform/filelist.h"
#include "base/utf8.h"

#include <cctype>

namespace ferrow {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return asciiLower(a) == asciiLower(b);
}

// Resolves duplicate separators, "." and ".." of an absolute path; ".." above the root stays at
// the root, as the kernel does.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // Runs once more when start equals the size, where the part is empty and adds nothing, so a
  // trailing slash disappears.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    auto part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Passes blank lines on too, but a final line break yields no extra empty line.
template <class F>
void forEachLine(std::string_view text, F f) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    f(trim(text.substr(start, end - start)));
    start = end + 1;
  }
}

std::string fileURI(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15: 0xC3 becomes %C3. A line
  // break in a name becomes %0A and cannot split the list.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string localPath(std::string_view uri) {
  if (uri.size() < 5 || !equalsIgnoringCase(uri.substr(0, 5), "file:")) return {};
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    auto host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return {};
    rest.remove_prefix(slash);
  }
  // A query or fragment is not part of the path; producers escape "?" and "#" in file names.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with('/')) return {};
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Both digits must be present: "%2" at the end is refused before anything past the end is
      // read.
      if (i + 2 >= rest.size()) return {};
      int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return {};
    path += c;
  }
  // Cleaned after decoding, so escaped dots and slashes count as well: "/a/%2E%2E/b" becomes "/b".
  return cleanPath(path);
}

std::vector<std::string> parseURIList(std::string_view text) {
  std::vector<std::string> paths;
  bool failed = false;
  forEachLine(text, [&](std::string_view line) {
    // Returning only skips this line; once failed is set, the remaining lines are passed over.
    if (failed || line.empty() || line.front() == '#') return;
    auto p = localPath(line);
    if (p.empty()) failed = true;
    paths.push_back(std::move(p));
  });
  if (failed) paths.clear();
  return paths;
}

std::vector<std::string> parseGnomeCopiedFiles(std::string_view text) {
  size_t end = text.find('\n');
  auto op = trim(text.substr(0, end));
  // Without a line break end is npos, and end + 1 below would wrap to 0 and parse the operation
  // line as a URI.
  if ((op != "copy" && op != "cut") || end == std::string_view::npos) return {};
  return parseURIList(text.substr(end + 1));
}

std::string uriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += fileURI(p) + "\r\n";
  return out;
}

std::string gnomeCopiedFiles(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + fileURI(p);
  return out;
}

}  // namespace ferrow
