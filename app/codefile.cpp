#include "app/codefile.h"

#include <algorithm>
#include <cstdint>

#include <fmt/printf.h>

#include "base/crypto.h"
#include "base/files.h"

namespace ferrow {

bool validCode(std::string_view code) {
  return code.size() == 4 &&
         std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string readCode(const std::filesystem::path& folder) {
  auto r = readFile(folder / codeFile, 64);
  return r && validCode(*r) ? *r : std::string();
}

result<void> writeCode(const std::filesystem::path& folder, std::string_view code) {
  return desktopWrite(folder / codeFile, code);
}

std::string proposeCode(std::string_view current) {
  if (!current.empty()) return std::string(current);
  uint32_t r = 0;
  secureRandom(&r, sizeof r);
  return fmt::sprintf("%04d", static_cast<int>(r % 10000));
}

}  // namespace ferrow
