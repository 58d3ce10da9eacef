#pragma once
// Test support: connected pairs of non-blocking stream sockets, as the bridge and the stand-in get
// them.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "network/io/socket.h"

namespace ferrow::embedded {

// Both ends of one loopback connection, and the listener they came through.
struct loopbackPair {
  fileDesc listener;
  connection client, server;
};

inline loopbackPair connected() {
  loopbackPair p;
  context ctx;
  auto l = listenLoopback();
  EXPECT_TRUE(l.ok());
  if (!l) return p;
  p.listener = std::move(l.value());
  auto c = dialTcp("127.0.0.1", localPort(p.listener.get()), ctx.within(std::chrono::seconds(3)));
  auto s = acceptNext(p.listener.get(), ctx);
  EXPECT_TRUE(c.ok() && s.ok());
  if (c && s) {
    p.client = std::move(c.value());
    p.server = std::move(s.value());
  }
  return p;
}

// Both ends of a unix stream socket pair, like the node daemon's dial socket.
inline std::pair<connection, connection> unixPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  std::pair<connection, connection> p;
  p.first.fd.reset(fds[0]);
  p.second.fd.reset(fds[1]);
  return p;
}

}  // namespace ferrow::embedded
