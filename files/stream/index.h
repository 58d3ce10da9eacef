#pragma once
// The file index: the offered top-level paths walked into a flat, checked list of entries, in the
// order the file stream and the listing carry them.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow {

inline constexpr std::size_t indexEntriesMax = 50'000;

struct entry {
  std::string src;  // absolute local path, as walked
  std::string rel;  // path below the top-level item's parent, "\"-separated
  int64_t n = -1;   // a file's size; -1 for a folder
  // The file's identity when indexed: one replaced since then, even by a file of equal size, is
  // not the indexed file.
  uint64_t device = 0, inode = 0;
};

struct fileIndex {
  std::vector<entry> entries;  // each item first, then depth-first by ascending byte order
  int64_t total = 0;           // sum of the file sizes
};

// Walks the paths without following links. Errors: "无效或同名项目" (not absolute, the root, or a
// top-level name that repeats ignoring case), "含符号链接或超过 5 万项" (anything but folders and
// regular files, or more than 50,000 entries), "文件名与 Windows 不兼容" (a relative path of
// ".qm-owner" or with one of \ : * ? " < > |), "文件名含换行符，无法发送：%s" (a line feed or
// carriage return in a name, which receivers refuse as a violation; a named refusal), or the walk's
// own error with its errno.
result<fileIndex> index(const std::vector<std::string>& paths);

// Whether e is a refusal whose text names the item: shown to the user as it is.
bool namedRefusal(const error& e);

}  // namespace ferrow
