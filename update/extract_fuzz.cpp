// Any bytes as a downloaded package, unpacked for each platform into a fresh folder: a refusal
// leaves that folder empty, an accepted archive leaves only regular files from the platform's list
// with their listed modes, and nothing is ever written beside the folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/extract.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  static const fs::path root = [] {
    std::string t = (fs::temp_directory_path() / "ferrow-extract-fuzz-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()));
  }();
  const fs::path archive = root / "package.zip", dest = root / "out";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const char* platform : {"linux", "windows", "macos"}) {
    fs::create_directory(dest);
    bool unpacked = static_cast<bool>(extract(archive, dest, platform));
    if (!unpacked && !fs::is_empty(dest)) abort();  // a refused archive left something
    uint64_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
      auto st = it->symlink_status();
      if (st.type() == fs::file_type::directory) continue;
      auto mode = allowedEntry(platform, it->path().lexically_relative(dest).string());
      if (st.type() != fs::file_type::regular || !mode || static_cast<unsigned>(st.permissions()) != *mode)
        abort();  // an entry that is not a listed regular file with its mode
      bytes += fs::file_size(it->path());
    }
    if (bytes > archiveBytesMax) abort();
    for (const auto& e : fs::directory_iterator(root))
      if (e.path() != archive && e.path() != dest) abort();  // written beside the folder
    fs::remove_all(dest);
  }
  return 0;
}
