#pragma once
// Zip archives built entry by entry, including the malformed ones a package must never be:
// duplicate names, links, lying sizes and checksums.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::testing {

struct zipEntry {
  std::string name;
  std::string data;
  uint32_t mode = S_IFREG | 0755;  // Unix type and permissions, in the external attributes
  bool deflate = false;            // deflate (in stored blocks) instead of stored
  std::optional<uint64_t> declaredSize;
  std::optional<uint32_t> crc;
};

std::string zipArchive(const std::vector<zipEntry>& entries);

uint32_t crc32(const std::string& data);

}  // namespace ferrow::testing
