#pragma once
// The node daemon's local API on its unix socket: JSON requests through libcurl, and the dial
// upgrade, which libcurl cannot hand over, as hand-written HTTP/1.1 on a plain socket.
#include <cstdint>
#include <string>
#include <string_view>

#include "network/io/context.h"
#include "network/io/outcome.h"
#include "network/io/socket.h"

namespace ferrow::embedded {

// The daemon accepts only this host (or none) and refuses requests with Origin or Referer.
inline constexpr std::string_view localApiHost = "local-tailscaled.sock";
// A dial reply's header block larger than this is refused.
inline constexpr std::size_t dialHeaderLimit = 16 * 1024;

struct apiReply {
  long code = 0;
  std::string body;
};

class localApi {
 public:
  explicit localApi(std::string socketPath) : socket_(std::move(socketPath)) {}

  // method path (below /localapi/v0/) with an optional JSON body; ends with ctx.
  outcome<apiReply> request(const context& ctx, std::string_view method, std::string_view path,
                            std::string_view body = {}) const;
  // A stream to ip:port over the tailnet.
  outcome<connection> dial(const context& ctx, const std::string& ip, uint16_t port) const;

  const std::string& socketPath() const { return socket_; }

 private:
  std::string socket_;
};

}  // namespace ferrow::embedded
