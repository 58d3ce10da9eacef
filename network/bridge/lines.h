#pragma once
// Command lines on the bridge's standard input.
#include <optional>
#include <string>

#include "network/io/context.h"

namespace ferrow::bridge {

// Bytes of one line before its line feed (a carriage return counted); a longer line is a read
// error.
inline constexpr std::size_t lineLimit = 65535;

class lineReader {
 public:
  explicit lineReader(int fd) : fd_(fd) {}
  // The next line without its line feed and carriage return; nullopt at the end of input, on a
  // read error, on a too-long line, or when ctx is cancelled.
  std::optional<std::string> next(const embedded::context& ctx);

 private:
  int fd_;
  std::string buf_;
  bool ended_ = false;
};

}  // namespace ferrow::bridge
