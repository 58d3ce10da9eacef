#pragma once
// Test support for the app's engine and dialog tests: private folders and PNG headers.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ferrow::testkit {

// A new, empty folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path tempFolder() {
  std::string t = (std::filesystem::temp_directory_path() / "ferrow-app-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

// A PNG as far as its header goes (signature and IHDR with its CRC, 8-bit RGBA), which is all the
// apply side reads, followed by body bytes.
inline std::string pngBytes(uint32_t w, uint32_t h, std::size_t body = 16) {
  auto be = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string chunk = "IHDR";
  be(chunk, w);
  be(chunk, h);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : chunk) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  be(out, 13);
  out += chunk;
  be(out, crc ^ 0xFFFFFFFFu);
  return out + std::string(body, '\x5a');
}

}  // namespace ferrow::testkit
