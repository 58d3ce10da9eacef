// Direct send of a 2 GiB file between two instances over loopback TLS, against one plain TLS
// stream of 2 GiB through the same connection code, in paired rounds of the same run. The files
// lie where the paste benchmarks keep theirs (bench::benchFolder).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tcp.h"
#include "base/tls.h"
#include "bench/figures.h"
#include "bench/pasting.h"
#include "files/parcels/parcels.h"
#include "session/hub.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Times a file sent from one in-process instance to another, and the same number of bytes pushed
// through a bare TLS stream, so that their ratio shows what the parcel layer costs. Both
// measurements get their connections from one loopback helper and share two throwaway identities
// that live for the whole run. Each round makes fresh connections, and the send also makes fresh
// instances and folders, so only the source file is reused. Set-up stays outside the timed spans.
// One failed send discards the figures of the whole run.
constexpr int64_t fileSize = int64_t{2} << 30;
// Divides fileSize exactly: 2^31 / 2^17 = 16384 writes, so the plain stream's writer sends just
// the bytes its reader counts.
constexpr std::size_t chunk = 131'072;
constexpr int rounds = 5;

// A P-256 key with a self-signed certificate, valid from an hour before construction to an hour
// after. It owns both raw pointers and frees them, so pass it by reference; a copy would free them
// twice.
struct identity {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  identity() {
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
  }
  ~identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Returns the client end first, then the server end, with a as the client's identity and b as the
// server's.
std::pair<connPtr, connPtr> tlsLoopback(const identity& a, const identity& b) {
  tcpListener l("127.0.0.1", 0);
  connPtr dialled = dialTcp("127.0.0.1", l.port(), 5s);
  connPtr accepted = l.accept(clock::now() + 5s);
  auto server = *tlsContext::create(tlsRole::server, b.cert, b.key);
  auto client = *tlsContext::create(tlsRole::client, a.cert, a.key);
  std::shared_ptr<tlsConn> s;
  // Each side of a handshake waits for the other's messages, so the server's half needs its own
  // thread. The join below must come before s is read.
  std::jthread t([&] {
    accepted->setDeadline(clock::now() + 10s);
    s = tlsConn::handshake(*server, accepted);
  });
  dialled->setDeadline(clock::now() + 10s);
  auto c = tlsConn::handshake(*client, dialled);
  t.join();
  // Lifts the handshake's 10-second limit, which would otherwise still run during the bulk
  // transfer.
  c->setDeadline(clock::time_point::max());
  s->setDeadline(clock::time_point::max());
  return {c, s};
}

double seconds(clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double plainTls(const identity& a, const identity& b) {
  auto [w, r] = tlsLoopback(a, b);
  auto start = clock::now();
  // Writing and reading must overlap: the socket buffers cannot hold 2 GiB, so a writer on the
  // reading thread would block for good.
  std::jthread writer([w = w] {
    std::string buf(chunk, 'x');
    for (int64_t sent = 0; sent < fileSize; sent += chunk) w->writeAll(buf.data(), buf.size());
  });
  std::vector<char> buf(chunk);
  // A read may return less than a full chunk, so the loop counts bytes; the time ends when the
  // last one is read, not when it is written.
  for (int64_t got = 0; got < fileSize;) got += static_cast<int64_t>(r->readSome(buf.data(), buf.size()));
  double t = seconds(clock::now() - start);
  writer.join();
  w->close();
  r->close();
  return t;
}

// One instance's state. The desk is built on records and the hub is given records' desk, so the
// order of the members matters: they are destroyed in reverse.
struct side {
  fs::path config;
  partialRecords records;
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  std::shared_ptr<parcelBook> desk;
  std::unique_ptr<sessionHub> sessions;
  explicit side(fs::path folder) : config(std::move(folder)) {
    // Runs before the desk is made from the same records.
    recoverStaging(records, config);
    desk = std::make_shared<parcelBook>(records);
    sessions = std::make_unique<sessionHub>(settings, status, paused, hubParts{"4821", {}, {}, desk});
  }
  ~side() {
    // Sessions stop first, while the desk they share is still running.
    sessions->shutdown();
    desk->shutdown();
  }
};

node tail(std::string id, std::string ip) {
  node n;
  n.ID = std::move(id);
  n.DNSName = n.ID;
  n.TailscaleIPs = {std::move(ip)};
  n.Online = true;
  return n;
}

void writeSource(const fs::path& src) {
  std::ofstream out(src, std::ios::binary);
  std::string buf(1 << 20, 'q');
  for (int64_t n = 0; n < fileSize; n += static_cast<int64_t>(buf.size())) out.write(buf.data(), buf.size());
}

// The seconds from the send until the file is delivered; 0 when it was not.
double directSend(const identity& ia, const identity& ib, const fs::path& scratch, const fs::path& src) {
  // Clears what an earlier round left, including one that returned early.
  for (const char* d : {"a", "b", "inbox"}) fs::remove_all(scratch / d);
  fs::create_directories(scratch / "a");
  fs::create_directories(scratch / "b");
  fs::create_directories(scratch / "inbox");
  side a(scratch / "a"), b(scratch / "b");
  node na = tail("node-a", "100.64.0.1"), nb = tail("node-b", "100.64.0.2");
  auto [ca, cb] = tlsLoopback(ia, ib);
  // Each hub is given its own end, then its own node, then the peer's; that is why a looks up
  // nb.ID below and b looks up na.ID.
  a.sessions->accept(ca, na, nb);
  b.sessions->accept(cb, nb, na);
  peerPtr pa;
  // Both hubs must show the other as ready before the clock starts, so session set-up is not
  // counted.
  while (!(pa = a.sessions->find(nb.ID)) || !pa->ready || !b.sessions->find(na.ID) ||
         !b.sessions->find(na.ID)->ready)
    std::this_thread::sleep_for(1ms);
  auto start = clock::now();
  deliveryPtr out = a.desk->deliver(pa, {src.string()});
  if (!out) return 0;
  // Plays the receiving user, who accepts at once; the offer's trip across is part of the measured
  // time.
  auto in = b.desk->intake.takeUntil(clock::now() + 30s);
  if (!in) return 0;
  b.desk->decide(*in, (scratch / "inbox").string());
  out->over.waitUntil(clock::now() + 600s);
  double t = seconds(clock::now() - start);
  // The wait can also end by its time limit, so the stage and the size on disk decide whether the
  // round counts.
  if (out->stage != parcelStage::delivered || fs::file_size(scratch / "inbox" / "big.bin") != fileSize)
    return 0;
  fs::remove(scratch / "inbox" / "big.bin");
  return t;
}

}  // namespace
}  // namespace ferrow

int main() {
  using namespace ferrow;
  std::string t = bench::benchFolder("bench-send-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the writable string t.
  fs::path scratch = ::mkdtemp(t.data());
  fs::path src = scratch / "big.bin";
  writeSource(src);
  identity a, b;
  bool failed = false;
  auto send = [&] {
    double s = directSend(a, b, scratch, src);
    failed |= s <= 0;
    // A failed round yields a huge time instead of 0, which keeps the divisions sound; the failed
    // flag then stops any figure from being printed.
    return s > 0 ? s : 1e9;
  };
  auto p = bench::alternate(rounds, send, [&] { return plainTls(a, b); });
  fs::remove_all(scratch);
  if (failed) {
    std::fprintf(stderr, "send failed\n");
    return 1;
  }
  // Decimal gigabytes, to match the printed GB/s: 2^31 / 1e9 is about 2.147, so a 2-second send
  // prints 1.07.
  double gib = static_cast<double>(fileSize) / 1e9;
  bench::printRatio("send_2g_vs_tls", p);
  std::printf("figure send_2g_gbps %.2f GB/s\n", gib / p.product);
  std::printf("figure tls_2g_gbps %.2f GB/s\n", gib / p.baseline);
  return 0;
}
