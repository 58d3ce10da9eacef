#pragma once
// Test support for file streams: temporary folders, small trees and what a folder holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace ferrow::streamtest {

namespace fs = std::filesystem;

struct tempFolder {
  fs::path path;
  tempFolder() {
    std::string t = (fs::temp_directory_path() / "ferrow-files-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~tempFolder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
};

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every item below root by relative path: a file's content, or "/" for a folder.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? "/" : content(it->path());
  }
  return out;
}

}  // namespace ferrow::streamtest
