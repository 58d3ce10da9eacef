// Clipboard file lists come from any application. Whatever parses must encode and parse back to
// the same paths.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/filelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& paths : {ferrow::parseURIList(text), ferrow::parseGnomeCopiedFiles(text)}) {
    for (const auto& p : paths)
      if (p.empty() || p.front() != '/') std::abort();
    if (ferrow::parseURIList(ferrow::uriList(paths)) != paths) std::abort();
    if (!paths.empty() && ferrow::parseGnomeCopiedFiles(ferrow::gnomeCopiedFiles(paths)) != paths)
      std::abort();
  }
  return 0;
}
