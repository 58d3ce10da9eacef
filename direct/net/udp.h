#pragma once
// An IPv4 UDP socket that another thread can close while a receive waits on it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "direct/net/ipv4.h"

namespace ferrow {

class udpSocket {
 public:
  // Binds to local (0.0.0.0 for every address) and port (0: the system picks one). broadcast
  // allows sending to a broadcast address.
  static result<std::shared_ptr<udpSocket>> open(const ipv4& local, uint16_t port, bool broadcast = false);
  ~udpSocket();
  udpSocket(const udpSocket&) = delete;
  udpSocket& operator=(const udpSocket&) = delete;

  uint16_t port() const { return port_; }

  struct datagram {
    std::size_t size;  // bytes placed in the buffer; a longer datagram is cut to the buffer
    ipv4 from;
  };
  // Waits for the next datagram; nullopt once closed or when the socket fails.
  std::optional<datagram> receive(void* buf, std::size_t n);
  bool sendTo(const void* buf, std::size_t n, const ipv4& to, uint16_t port);

  // Safe from any thread and more than once: wakes a waiting receive, waits until no call is
  // inside the socket any more, then closes it, so the port is free when close returns. Later
  // calls fail at once.
  void close();
  bool closed() const;

  // Runs op on the raw descriptor; true when the socket is still open and op succeeded.
  friend bool socketOption(udpSocket& s, const std::function<bool(int fd)>& op);

 private:
  udpSocket(int fd, int wake, uint16_t port) : fd_(fd), wake_(wake), port_(port) {}
  // Brackets every use of fd_; enter is false once closed.
  bool enter();
  void leave();

  int fd_;
  int wake_;  // eventfd that close() signals
  uint16_t port_;
  mutable std::mutex mu_;  // guards closed_ and users_; never held across a system call on fd_
  std::condition_variable idle_;
  bool closed_ = false;
  int users_ = 0;
};

bool socketOption(udpSocket& s, const std::function<bool(int fd)>& op);

}  // namespace ferrow
