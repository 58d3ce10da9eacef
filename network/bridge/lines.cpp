/*
 * Cuts a byte stream into lines, keeping what was read past a line feed in buf_ for the next call.
 */
#include "network/bridge/lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "network/io/socket.h"

namespace ferrow::bridge {

std::optional<std::string> lineReader::next(const embedded::context& ctx) {
  for (;;) {
    if (auto lf = buf_.find('\n'); lf != std::string::npos) {
      // lf equals the number of bytes before the line feed, so 65535 passes and 65536 does not.
      // The buffer is left as it is, so later calls fail too.
      if (lf > lineLimit) return std::nullopt;
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buf_.size() > lineLimit || ended_) {
      // A last line without its line feed still counts.
      if (ended_ && !buf_.empty() && buf_.size() <= lineLimit) {
        std::string line = std::move(buf_);
        buf_.clear();
        if (line.back() == '\r') line.pop_back();
        return line;
      }
      return std::nullopt;
    }
    if (embedded::waitFor(fd_, POLLIN, ctx) != embedded::waited::ready) return std::nullopt;
    char chunk[16 * 1024];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    // The end is only noted here; the next round hands out what is left in buf_.
    if (n == 0) ended_ = true;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace ferrow::bridge
