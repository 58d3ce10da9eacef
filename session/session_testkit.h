#pragma once
// Test support for sessions: complete instances, real connection pairs, and a raw peer that
// drives the other end of a session byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/crypto.h"
#include "base/tcp.h"
#include "base/testkit.h"
#include "session/hub.h"
#include "wire/frame.h"
#include "wire/hello.h"

namespace ferrow::testkit {

using namespace std::chrono_literals;

inline constexpr char code[] = "4821";

// What one running app holds for its sessions.
struct instance {
  explicit instance(std::string syncCode = code, sessionTimes t = {})
      : instance(hubParts{std::move(syncCode)}, t) {}
  explicit instance(hubParts parts, sessionTimes t = {})
      : sessions(settings, status, paused, std::move(parts), t) {}
  // Parts made once the status board exists, for hooks that report to it.
  explicit instance(const std::function<hubParts(statusBoard&)>& parts, sessionTimes t = {})
      : sessions(settings, status, paused, parts(status), t) {}
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  sessionHub sessions;  // last: shut down before the records it uses go
};

using ferrow::eventually;

inline std::pair<connPtr, connPtr> loopbackPair() {
  tcpListener l("127.0.0.1", 0);
  connPtr a = dialTcp("127.0.0.1", l.port(), 5s);
  connPtr b = l.accept(clock::now() + 5s);
  return {a, b};
}

// A computer met through the system Tailscale.
inline node tailNode(std::string id, std::string dns = {}, std::string address = "100.100.1.2") {
  node n;
  n.ID = std::move(id);
  n.DNSName = std::move(dns);
  n.TailscaleIPs = {std::move(address)};
  n.Online = true;
  return n;
}

// A computer connected directly (or through the bridge).
inline node directNode(std::string id, std::string name, std::string address) {
  node n;
  n.ID = std::move(id);
  n.DNSName = std::move(name);
  n.DirectIP = std::move(address);
  return n;
}

inline peerPtr registered(sessionHub& h, const std::string& id) {
  return h.find(id);
}

inline std::size_t registeredCount(sessionHub& h) {
  return h.count();
}

// The kind byte of a frame's bytes.
inline frameKind kindOf(const std::string& f) {
  return frameKind{static_cast<uint8_t>(f.at(0))};
}

inline std::string clipFrame(frameKind kind, int64_t id, const std::string& data) {
  std::string f = headerBytes(kind, id);
  appendLE(f, static_cast<int64_t>(data.size()));
  f += data;
  sha256Digest d = sha256(data);
  f.append(reinterpret_cast<const char*>(d.data()), d.size());
  return f;
}

inline std::string offerFrame(int64_t id, int32_t count) {
  std::string f = headerBytes(kindFileOffer, id);
  appendLE(f, count);
  return f;
}

inline std::string parcelFrame(frameKind kind, int64_t id, const std::string& payload) {
  std::string f = headerBytes(kind, id);
  appendLE(f, static_cast<int32_t>(payload.size()));
  return f + payload;
}

inline std::string parcelOffer(int64_t total, int32_t count, const std::string& name) {
  std::string p;
  appendLE(p, total);
  appendLE(p, count);
  return p + name;
}

// The far end of a session, written and read byte by byte.
struct rawPeer {
  connPtr c;

  helloResult hello(std::string_view syncCode, std::string_view own, std::string_view other) {
    c->setDeadline(clock::now() + 20s);
    return auth(*c, helloRole::dialler, syncCode, own, other, false, false);
  }
  // The hello of an installed peer from before clip stamps: bytes 20 to 31 of its nonce stay
  // random, so it writes no order marker and its clips keep arrival order.
  void helloUnordered(std::string_view syncCode, std::string_view own, std::string_view other) {
    c->setDeadline(clock::now() + 20s);
    std::string nonce(nonceSize, '\0');
    secureRandom(nonce.data(), nonce.size());
    nonce.replace(parcelMarkerAt, parcelMarker.size(), parcelMarker);
    if (nonce.compare(orderMarkerAt, orderMarker.size(), orderMarker) == 0) nonce[orderMarkerAt] ^= 1;
    std::string out;
    appendLE(out, helloMagic);
    send(out + nonce);
    std::string in = read(4 + nonceSize);
    ASSERT_EQ(in.substr(0, 4), out);
    std::string theirs = in.substr(4);
    sha256Digest key = sha256(std::string(sessionLabel) + std::string(syncCode));
    auto proof = [&](std::string_view prover, std::string_view verifier, const std::string& pn,
                     const std::string& vn) {
      sha256Digest d =
          hmacSha256(key, std::string(proofTag) + std::string(prover) + "|" + std::string(verifier) + "|" +
                              hexUpper(pn.data(), pn.size()) + "|" + hexUpper(vn.data(), vn.size()));
      return std::string(reinterpret_cast<const char*>(d.data()), d.size());
    };
    send(proof(own, other, nonce, theirs));
    EXPECT_EQ(read(proofSize), proof(other, own, theirs, nonce));
  }
  void start() {
    uint8_t m = 0;
    c->writeAll(&startMarker, 1);
    c->readFull(&m, 1);
    ASSERT_EQ(m, startMarker);
  }
  void send(const std::string& bytes) { c->writeAll(bytes.data(), bytes.size()); }
  std::string read(std::size_t n) { return ferrow::read(*c, n); }

  // The next frame other than a keep-alive, as its bytes.
  std::string frame() {
    c->setReadDeadline(clock::now() + 30s);
    frameKind kind;
    do kind = frameKind{c->readU8()};
    while (kind == kindKeepAlive);
    std::string f(1, static_cast<char>(kind));
    f += read(8);
    switch (kind) {
      case kindText:
      case kindImage: {
        std::string len = read(8);
        int64_t n = 0;
        std::memcpy(&n, len.data(), 8);
        f += len + read(static_cast<std::size_t>(n) + digestSize);
        break;
      }
      case kindFileOffer:
        f += read(4);
        break;
      case kindListingReply: {
        std::string count = read(4);
        EXPECT_EQ(count, std::string(4, '\0')) << "only empty listings are expected here";
        f += count;
        break;
      }
      default:
        if (isParcelKind(kind)) {
          std::string len = read(4);
          int32_t n = 0;
          std::memcpy(&n, len.data(), 4);
          f += len + read(static_cast<std::size_t>(n));
        }
        break;
    }
    return f;
  }

  // True when the other end closes within the bound; anything still arriving is skipped.
  bool closedByOther() {
    c->setReadDeadline(clock::now() + 30s);
    char buf[65536];
    try {
      for (;;) c->readSome(buf, sizeof buf);
    } catch (const abortError& e) {
      return e.code() != std::errc::timed_out;
    }
  }
};

// A raw peer on one end of a socket pair whose other end is a session of `in`, after hello and
// start marker. `remote` is how the instance sees the raw peer.
// `ordered`: the raw peer writes the order marker, as this version does.
inline rawPeer startRaw(instance& in, const node& remote, const node& own = tailNode("self-id", "self"),
                        bool ordered = true) {
  auto [mine, theirs] = socketPair();
  in.sessions.accept(theirs, own, remote);
  rawPeer r{mine};
  if (ordered)
    r.hello(code, remote.ID, own.ID);
  else
    r.helloUnordered(code, remote.ID, own.ID);
  r.start();
  // The marker is answered just before the session turns ready.
  EXPECT_TRUE(eventually([&] {
    peerPtr p = registered(in.sessions, remote.ID);
    return p && p->ready;
  }));
  return r;
}

}  // namespace ferrow::testkit
