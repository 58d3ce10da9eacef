/*
 * Checks the whole name first, then walks its backslash-separated parts and turns each separator
 * into a slash in a copy.
 */
#include "files/staging/names.h"

#include "base/utf8.h"
#include "wire/frame.h"

namespace ferrow {

std::string safeName(std::string_view name) {
  if (name.empty() || !validUtf8(name) || name.find_first_of(std::string_view("/:\0", 3)) != name.npos)
    invalidData();
  std::string out(name);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('\\', start);
    std::string_view part = name.substr(start, end == name.npos ? name.npos : end - start);
    if (part.empty() || part == "." || part == "..") invalidData();
    if (end == name.npos) break;
    // One byte replaces one byte, so offsets found in name stay right for out.
    out[end] = '/';
    start = end + 1;
  }
  return out;
}

}  // namespace ferrow
