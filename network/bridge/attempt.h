#pragma once
// One attempt: reach the selected bridge over the tailnet, check it is exactly the selected
// node of the selected user, hand the app one local port behind a one-time token, and relay.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "network/bridge/notice.h"
#include "network/bridge/rendezvous.h"
#include "network/io/context.h"
#include "network/node/transport.h"

namespace ferrow::bridge {

inline constexpr auto dialTry = std::chrono::seconds(6);
inline constexpr auto dialPause = std::chrono::seconds(2);
inline constexpr auto acceptPause = std::chrono::milliseconds(150);
// The app has this long to connect and present the token; each connection gets one second of it.
inline constexpr auto tokenWait = std::chrono::seconds(8);
inline constexpr auto tokenRead = std::chrono::seconds(1);
inline constexpr std::size_t tokenSize = 32;

// While the listening side waits, the node forwards the tailnet to this computer's loopback
// ports: the door stays open this long at most, then the attempt ends.
inline constexpr std::chrono::milliseconds listenWait = std::chrono::minutes(10);

struct attempt {
  embedded::context ctx;
  device dev;
  bool client = false;  // this bridge dials
  std::chrono::milliseconds listenLimit = listenWait;
  // Why it ended by itself, for the user (empty: nothing to say); set before the end is offered.
  std::string reason, need;
  std::jthread task;
  std::atomic<bool> finished{false};

  void cancel() const { ctx.cancel(); }
};

// The whole life of a; reports its end on ends.
void connect(attempt& a, embedded::overlayNode* server, const embedded::nodeSettings& settings,
             rendezvous<attempt*>& ends, noticeWriter& out);

// Offers the app a local port (announced in a "socket" notice) and relays between the app's
// connection and tailnet until either side is done. A side that ends its output is passed on as a
// half-close; the relay ends when both have, when one fails, or when ctx is cancelled.
embedded::outcome<> relay(const embedded::context& ctx, embedded::connection tailnet,
                          const std::string& peerIP, bool client, noticeWriter& out);

}  // namespace ferrow::bridge
