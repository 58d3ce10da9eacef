// The receiving end of a file stream fed with any bytes, into a fresh folder each time: it must
// abort cleanly, allocate nothing beyond its limits, and leave nothing behind but complete items.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/memconn.h"
#include "files/stream/receive.h"

using namespace ferrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::filesystem::path root = [] {
    std::string t = (std::filesystem::temp_directory_path() / "ferrow-receive-fuzz-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(t.data()));
  }();
  static partialRecords partials = [] {
    partialRecords p;
    recoverStaging(p, root / "config");
    return p;
  }();
  std::filesystem::path dest = root / "dest";
  std::filesystem::create_directories(dest);
  memoryConn in(std::string(reinterpret_cast<const char*>(data), size), 4096);
  try {
    receiveFiles(in, dest.string(), partials, {});
  } catch (const abortError&) {
  }
  std::error_code ec;
  if (!std::filesystem::is_empty(partials.folder, ec)) abort();  // a staging record was left
  std::filesystem::remove_all(dest, ec);
  return 0;
}
