#pragma once
// Files on a computer's disk as the scenarios make and compare them: byte by byte, folders
// included, the hidden staging folders apart.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ferrow::bed {

// Writes the file, making its folders.
void put(const std::filesystem::path& p, const std::string& bytes);
// n bytes of a fixed pseudo-random sequence.
std::string randomBytes(std::size_t n, unsigned seed);
// Every item below root by relative path: a file's bytes, or "/" for a folder.
std::map<std::string, std::string> tree(const std::filesystem::path& root);
// The relative paths below root, for a failure's message.
std::string names(const std::filesystem::path& root);
bool hasEntries(const std::filesystem::path& folder);
// The items of a folder a user sees: none of the hidden staging folders.
std::vector<std::string> visible(const std::filesystem::path& folder);

}  // namespace ferrow::bed
