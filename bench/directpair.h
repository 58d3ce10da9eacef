#pragma once
// Two instances with direct networking, paired over the addresses they are given, for the
// benchmarks that paste over direct sessions (with lanes or without). On loopback both use
// 127.0.0.1 on ports of their own; on a bed of network namespaces each its own address.
#include <atomic>
#include <memory>
#include <string>

#include "base/tcp.h"
#include "bench/pasting.h"
#include "direct/lanes/lanes.h"
#include "direct/net/directnet.h"
#include "direct/net/ipv4.h"
#include "direct/pairing/handshake.h"
#include "direct/pairing/pairing_testing.h"
#include "direct/pairing/sessions.h"

namespace ferrow::bench {

namespace fs = std::filesystem;

// One instance: sessions and file stream, direct networking listening on port (0: a free one)
// and dialling the other instance's port at whatever address its sessions ask for, the pairing
// handshake (every pairing confirmed) and the lanes.
struct directComputer : pasteComputer {
  directComputer(const char* bench, const fs::path& config, const std::string& ownAddress, uint16_t port)
      : pasteComputer(config) {
    fs::create_directories(config);
    auto made = newDirect(config, pasteCode, settings, status, paused);
    if (!made.net) die(bench, "no direct networking: " + made.cause.text);
    d = std::move(made.net);
    d->tcpPort = port;
    d->udpPort = 0;
    auto own = parseIPv4(ownAddress);
    if (!own) die(bench, "not an IPv4 address: " + ownAddress);
    std::vector<ifaceAddr> ifaces{{"eth0", true, true, *own, ipv4{255, 255, 255, 0}}};
    d->interfaces = [ifaces] { return result<std::vector<ifaceAddr>>(ifaces); };
    d->setSessions(std::make_shared<hubRegistry>(sessions));
    dialFn dial = [this](const std::string& address, std::chrono::milliseconds timeout) {
      return dialTcp(address, peerPort.load(), timeout);
    };
    lanes = dualLanes::create(*d, sessions, dial);
    pairingOptions o;
    o.host = &yes;
    o.lanes = lanes;
    o.dial = dial;
    pairing = pairingService::create(*d, std::move(o));
    d->listen();
    auto bound = d->openTcpPort();
    if (!bound) die(bench, "cannot listen");
    listening = *bound;
  }
  ~directComputer() {
    pairing.reset();
    sessions.shutdown();
  }

  std::unique_ptr<directNet> d;
  confirmEveryPairing yes;
  std::shared_ptr<dualLanes> lanes;
  std::unique_ptr<pairingService> pairing;
  uint16_t listening = 0;
  std::atomic<uint16_t> peerPort{0};
};

inline void setDual(pasteComputer& c, bool on) {
  auto s = std::make_shared<desktopSettings>(*c.settings.get());
  s->Dual = on;
  c.settings.publish(s);
}

// a and b paired: a dials b at b's address.
class directPair {
 public:
  // Each address is that instance's own; port 0 picks free ones (loopback, both on one address).
  directPair(const char* bench, const fs::path& dir, const std::string& addressA, const std::string& addressB,
             uint16_t port = 0)
      : bench_(bench),
        a(bench, dir / "config-a", addressA, port),
        b(bench, dir / "config-b", addressB, port) {
    a.peerPort = b.listening;
    b.peerPort = a.listening;
    a.pairing->queue(nullptr, addressB, "", {});
    if (!waitUntil([&] { return ready(a, b) && ready(b, a); }, 20s)) die(bench_, "the pair did not connect");
  }

  // The same paste from a to b with lanes (Dual on both sides) or in the frame stream alone.
  double paste(bool lanes, const std::vector<std::string>& paths, const fs::path& dest) {
    peerPtr sender = a.sessions.find(b.d->id);
    int64_t before = sender ? sender->dual.sent.load() : 0;
    setDual(a, lanes);
    setDual(b, lanes);
    double s = pasteBetween(bench_, a, b, a.d->id, paths, dest);
    if (lanes && sender->dual.sent.load() != before + 1) die(bench_, "the paste did not take the lanes");
    return s;
  }

  const char* bench_;
  directComputer a, b;

 private:
  static bool ready(directComputer& self, directComputer& other) {
    peerPtr p = self.sessions.find(other.d->id);
    return p && p->ready && p->dual.capable;
  }
};

}  // namespace ferrow::bench
