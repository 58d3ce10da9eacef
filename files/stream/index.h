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

// Why index refused its paths.
enum class indexRefusal {
  badOrRepeated,     // not absolute, the root, or a top-level name that repeats ignoring case
  specialOrTooMany,  // anything but folders and regular files, or more than indexEntriesMax entries
  windowsName,       // a relative path of ".qm-owner" or with one of \ : * ? " < > |
  lineBreak,         // a line feed or carriage return in a name, which receivers refuse as a violation
};

// The refusal's text as a translation key; lineBreak's takes the name shown for %s.
const char* refusalText(indexRefusal r);

// Walks the paths without following links. Errors: a refusal, its text translated (lineBreak's is
// a named refusal), or the walk's own error with its errno.
result<fileIndex> index(const std::vector<std::string>& paths);

// Whether e is a refusal whose text names the item: shown to the user as it is.
bool namedRefusal(const error& e);

}  // namespace ferrow
