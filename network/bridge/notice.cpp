/*
 * Turns a notice into one line of JSON and writes it out. encodeNotice joins the keys by hand and
 * sends the strings through quoted for escaping; emit encodes first and takes the lock only for
 * writing.
 */
#include "network/bridge/notice.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace ferrow::bridge {

namespace {
// Host names come from the tailnet: bytes that are not UTF-8 become U+FFFD rather than breaking
// the line.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string encodeNotice(const notice& n) {
  std::string out = "{\"State\":" + quoted(n.State) + ",\"Self\":" + quoted(n.Self) +
                    ",\"URL\":" + quoted(n.URL) + ",\"IP\":" + quoted(n.IP) +
                    ",\"Token\":" + quoted(n.Token) + ",\"Devices\":";
  // An empty list is written as null, not as [].
  if (n.Devices.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < n.Devices.size(); ++i) {
      const device& d = n.Devices[i];
      if (i) out += ',';
      out +=
          "{\"Code\":" + quoted(d.Code) + ",\"Label\":" + quoted(d.Label) + ",\"IP\":" + quoted(d.IP) + "}";
    }
    out += ']';
  }
  out += ",\"Port\":" + std::to_string(n.Port) + ",\"Client\":" + (n.Client ? "true" : "false");
  // Need is written even when it is empty, so a line has either eight keys or ten.
  if (!n.Reason.empty()) out += ",\"Reason\":" + quoted(n.Reason) + ",\"Need\":" + quoted(n.Need);
  out += "}\n";
  return out;
}

notice errorNotice(const embedded::failure& f) {
  notice n{"error"};
  if (f.nodeEnded) n.Reason = inboundStuck;
  return n;
}

void noticeWriter::emit(const notice& n) {
  std::string line = encodeNotice(n);
  // Held over the whole loop: write may take only part of the line, and another thread's bytes
  // could otherwise land before the rest.
  std::lock_guard lock(m_);
  std::size_t at = 0;
  while (at < line.size()) {
    ssize_t w = ::write(fd_, line.data() + at, line.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    at += static_cast<std::size_t>(w);
  }
}

}  // namespace ferrow::bridge
