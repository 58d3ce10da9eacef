/*
 * Writes test files with repeatable contents and reads folders back as plain values that can be
 * compared. tree does the main reading, into a map sorted by relative path, and names prints its
 * keys. A folder that does not exist reads as empty, while put throws when it cannot make the
 * parent folders.
 */
#include "tests/system/tree.h"

#include <fstream>
#include <random>

namespace ferrow::bed {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The standard fixes the sequence of mt19937, so the same n and seed give the same bytes on each
// run. Each byte is the low eight bits of one draw.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::ifstream in(it->path(), std::ios::binary);
    out[fs::relative(it->path(), root).string()] =
        it->is_directory() ? "/" : std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

std::string names(const fs::path& root) {
  std::string out;
  // A folder a holding b.txt prints as "a/ a/b.txt ".
  for (const auto& [rel, bytes] : tree(root)) out += rel + (bytes == "/" ? "/" : "") + " ";
  return out;
}

bool hasEntries(const fs::path& folder) {
  std::error_code ec;
  return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

std::vector<std::string> visible(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (!e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace ferrow::bed
