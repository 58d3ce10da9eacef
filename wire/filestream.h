#pragma once
// The file stream (kindFileStream): total and count after the header, then one record per entry —
// name, size and, for a file, its bytes and their SHA-256. There is no trailer.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/conn.h"

namespace ferrow {

inline constexpr int32_t streamEntriesMax = 50'000;
inline constexpr int32_t streamNameMax = 2'048;
inline constexpr int64_t folderSize = -1;  // the size of a folder's record

// What follows the header: total (8 bytes), count (4 bytes).
struct streamHead {
  int64_t total = 0;
  int32_t count = 0;
};

// A record up to its content: the "\"-separated name and the size, -1 for a folder.
struct entryHead {
  std::string name;
  int64_t size = 0;
};

void appendStreamHead(std::string& out, int64_t id, const streamHead& head);
// Name length, name, size. The sender does not limit the name: the receiver does.
void appendEntryHead(std::string& out, std::string_view name, int64_t size);

// Reads total and count; aborts with "数据无效或文件已改变" unless total ≥ 0 and 1 ≤ count ≤ 50,000.
streamHead readStreamHead(conn& r);
// Reads a record's name and size; aborts unless the name has 1 to 2,048 bytes and
// -1 ≤ size ≤ left (what is left of the total). The name is checked before it is allocated.
entryHead readEntryHead(conn& r, int64_t left);

}  // namespace ferrow
