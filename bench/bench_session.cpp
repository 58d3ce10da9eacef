// Clips through real sessions over loopback TCP, plain as system-Tailscale sessions run and in TLS
// as direct sessions run, against the cost of hashing the same bytes once.
// Every figure is the median of several rounds; each ratio is of rounds taken in turn with its base.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/tcp.h"
#include "base/tls.h"
#include "bench/figures.h"
#include "direct/identity/identity.h"
#include "session/hub.h"

using namespace ferrow;
using namespace std::chrono_literals;
using bench::median;

namespace {

constexpr char code[] = "1357";
constexpr int rounds = 7;
constexpr int broadcastPeers = 63;

struct instance {
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  sessionHub sessions{settings, status, paused, hubParts{code}};
};

node named(std::string id) {
  node n;
  n.ID = id;
  n.DNSName = std::move(id);
  return n;
}

volatile uint8_t sink;  // keeps the hashing from being optimised away

double seconds(clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// Device identities made afresh, as a first start makes them, and their contexts for each role.
struct tlsEnds {
  std::filesystem::path folder;
  deviceIdentity dialler, acceptor;
  std::shared_ptr<const tlsContext> client, server;

  tlsEnds() {
    std::string t = (std::filesystem::temp_directory_path() / "ferrow-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) fail("mkdtemp");
    folder = t;
    auto a = identity(folder / "a.pem");
    auto b = identity(folder / "b.pem");
    if (!a || !b) fail("no identity");
    dialler = std::move(*a);
    acceptor = std::move(*b);
    auto c = tlsContext::create(tlsRole::client, dialler.cert.get(), dialler.key.get());
    auto s = tlsContext::create(tlsRole::server, acceptor.cert.get(), acceptor.key.get());
    if (!c || !s) fail("no TLS context");
    client = *c;
    server = *s;
  }
  ~tlsEnds() { std::filesystem::remove_all(folder); }
};

// Connects a and b over loopback TCP, in TLS when ends are given, through accept and waits until
// both sides are ready.
void connect(instance& a, const node& na, instance& b, const node& nb, const tlsEnds* tls = nullptr) {
  tcpListener l("127.0.0.1", 0);
  connPtr ca = dialTcp("127.0.0.1", l.port(), 5s);
  connPtr cb = l.accept(clock::now() + 5s);
  if (tls) {
    ca->setDeadline(clock::now() + 5s);
    cb->setDeadline(clock::now() + 5s);
    std::jthread server([&] { cb = tlsConn::handshake(*tls->server, cb); });
    ca = tlsConn::handshake(*tls->client, ca);
    server.join();
    ca->setDeadline(clock::time_point::max());
    cb->setDeadline(clock::time_point::max());
  }
  a.sessions.accept(ca, na, nb);
  b.sessions.accept(cb, nb, na);
  auto ready = [](instance& in, const std::string& id) {
    auto p = in.sessions.find(id);
    return p && p->ready;
  };
  for (auto end = clock::now() + 10s; !(ready(a, nb.ID) && ready(b, na.ID));) {
    if (clock::now() > end) fail("sessions did not start");
    std::this_thread::sleep_for(1ms);
  }
}

std::string noise(std::size_t n, uint8_t lo, uint8_t hi) {
  std::string s(n, '\0');
  std::minstd_rand rng(7);
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& c : s) c = static_cast<char>(d(rng));
  return s;
}

// Seconds from broadcastTo on a until b's event is queued. A pause before each round makes it like two
// copies a user makes: a guest kernel that reports free memory to its host does so after about 2
// seconds, and pages touched afresh then cost more (huge pages several times more).
double through(instance& a, instance& b, clipKind kind, const std::string& data, int n = rounds,
               clock::duration pause = {}) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_for(pause);
    clip x;
    x.kind = kind;
    x.data = data;  // copied outside the clock: broadcastTo takes it over
    auto start = clock::now();
    a.sessions.broadcastTo(std::move(x));
    auto e = b.sessions.events.take();
    auto end = clock::now();
    if (!e || e->x.data.size() != data.size()) fail("clip lost");
    t.push_back(seconds(end - start));
  }
  return median(t);
}

double hashOnce(const std::string& data) {
  auto start = clock::now();
  sink = sha256(data)[0];
  return seconds(clock::now() - start);
}

double broadcastToMany() {
  instance sender;
  std::vector<std::unique_ptr<instance>> receivers;
  node from = named("sender");
  for (int i = 0; i < broadcastPeers; ++i) {
    receivers.push_back(std::make_unique<instance>());
    connect(sender, from, *receivers.back(), named("receiver-" + std::to_string(i)));
  }
  const std::string line = noise(1024, 'a', 'z');
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    clip x;
    x.kind = clipText;
    x.data = line;
    auto start = clock::now();
    sender.sessions.broadcastTo(std::move(x));
    for (auto& r : receivers)
      if (!r->sessions.events.take()) std::exit(1);
    t.push_back(seconds(clock::now() - start));
    // Let the verified answers settle before the next round.
    std::this_thread::sleep_for(20ms);
  }
  return median(t);
}

}  // namespace

int main() {
  instance a, b;
  connect(a, named("bench-a"), b, named("bench-b"));
  tlsEnds ends;
  instance ta, tb;
  connect(ta, named("tls-a"), tb, named("tls-b"), &ends);

  const std::string image = noise(imageMax, 0, 255);
  const std::string text = noise(textMax, 'a', 'z');
  // Each clip's rounds against hashing the same bytes, in turn.
  auto hash = [&] { return hashOnce(image); };
  auto plain = bench::alternate(
      rounds, [&] { return through(a, b, clipImage, image, 1); }, hash);
  auto paused = bench::alternate(
      5, [&] { return through(a, b, clipImage, image, 1, 3s); }, hash);
  auto tlsImage = bench::alternate(
      rounds, [&] { return through(ta, tb, clipImage, image, 1); }, hash);
  double textTime = through(a, b, clipText, text);

  std::printf("figure sha256_96mib %.1f ms\n", tlsImage.baseline * 1e3);
  bench::printRatio("image_clip_vs_sha256", plain.slower, plain);
  bench::printRatio("image_clip_after_pause_vs_sha256", paused.slower, paused);
  bench::printRatio("image_clip_tls_vs_sha256", tlsImage.slower, tlsImage);
  std::printf("figure image_clip_mbps %.0f MB/s\n", double(image.size()) / plain.product / 1e6);
  std::printf("figure image_clip_tls_mbps %.0f MB/s\n", double(image.size()) / tlsImage.product / 1e6);
  std::printf("figure text_clip_mbps %.0f MB/s\n", double(text.size()) / textTime / 1e6);
  std::printf("figure text_broadcast_63 %.1f ms\n", broadcastToMany() * 1e3);
  return 0;
}
