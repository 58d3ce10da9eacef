#pragma once
// Stream sockets with waits that end at a deadline or when their context is cancelled.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "network/io/context.h"
#include "network/io/outcome.h"

namespace ferrow::embedded {

// An owned descriptor.
class fileDesc {
 public:
  fileDesc() = default;
  explicit fileDesc(int n) : n_(n) {}
  fileDesc(fileDesc&& o) noexcept : n_(std::exchange(o.n_, -1)) {}
  fileDesc& operator=(fileDesc&& o) noexcept;
  ~fileDesc() { reset(); }

  int get() const { return n_; }
  bool valid() const { return n_ >= 0; }
  void reset(int n = -1);
  int release() { return std::exchange(n_, -1); }

 private:
  int n_ = -1;
};

// One connected stream. pending holds bytes that arrived with a protocol header read before the
// stream was handed over; they come first. remote is the peer's address as "address:port".
struct connection {
  fileDesc fd;
  std::string pending;
  std::string remote;
};

enum class waited { ready, timeout, cancelled, failed };

// Waits for events on fd until until, the end of ctx, or ctx's cancellation.
waited waitFor(int fd, short events, const context& ctx, clock::time_point until = clock::time_point::max());

// Reads exactly n bytes into out, taking pending bytes of c first.
outcome<> readExactly(connection& c, std::size_t n, std::string& out, const context& ctx,
                      clock::time_point until = clock::time_point::max());
outcome<> writeAll(int fd, std::string_view bytes, const context& ctx,
                   clock::time_point until = clock::time_point::max());

// A TCP listener on 127.0.0.1 (port 0: chosen by the system).
outcome<fileDesc> listenLoopback(uint16_t port = 0);
uint16_t localPort(int fd);
// Accepts the next connection; its remote is the peer's address.
outcome<connection> acceptNext(int listener, const context& ctx,
                               clock::time_point until = clock::time_point::max());
outcome<connection> dialTcp(std::string_view ip, uint16_t port, const context& ctx);
outcome<fileDesc> dialUnix(const std::string& path, const context& ctx);

void setNonBlocking(int fd);
// "address:port", with the address in brackets when it holds a colon.
std::string joinHostPort(std::string_view host, uint16_t port);

}  // namespace ferrow::embedded
