#pragma once
// Running one VPN tool's status command and taking its standard output.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "network/members/deadline.h"
#include "network/members/members.h"

namespace ferrow::bridge {

// After the deadline passes and the tool is killed, its output pipe gets this long to close (a
// grandchild may still hold it) before it is abandoned.
inline constexpr std::chrono::milliseconds abandonDelay{250};

// A tool's standard output, refused once it would grow past statusLimit.
class boundedBuffer {
 public:
  static constexpr std::string_view tooLong = "status too long";

  // Empty on success; tooLong, with nothing written, when the content would exceed statusLimit.
  std::string_view write(std::string_view bytes);
  const std::string& bytes() const { return data_; }
  std::size_t size() const { return data_.size(); }
  std::string take() { return std::move(data_); }

 private:
  std::string data_;
};

// Runs the first usable path of paths (absolute, existing after symbolic links, a regular file)
// with args, in its own folder, without input and with standard error discarded. The output, or
// empty when the tool could not start, failed, was killed at the deadline or wrote too much;
// a failure tries no further path. source only names the tool.
std::string readStatus(const deadline& until, std::string_view source, const std::vector<std::string>& args,
                       const std::vector<std::string>& paths);

}  // namespace ferrow::bridge
