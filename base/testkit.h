#pragma once
// Test support shared by every layer's tests: a private folder, writing and reading whole files,
// and waiting for what another thread does with a bound only a hang reaches.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace ferrow {

// A new, empty folder under the system's temporary folder, removed with the object.
class tempFolder {
 public:
  tempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "ferrow-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~tempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes bytes as the whole of p, creating missing folders.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// True as soon as f is; false when it still is not after bound.
inline bool eventually(const std::function<bool()>& f,
                       std::chrono::steady_clock::duration bound = std::chrono::seconds(30)) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

}  // namespace ferrow
