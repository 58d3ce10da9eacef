/*
 * Runs a small HTTPS server on the loopback address and fills it with signed release statements
 * and packages, so that an update client can be tested over real TLS. The constructor makes an
 * authority and a server certificate, binds a port and starts one thread, which takes connections
 * one after another. Tests change the routes from their own threads while that thread looks them
 * up and counts requests, so both maps are guarded by one mutex. The free functions at the end
 * build on this: a release becomes JSON, is signed, wrapped and routed under its platform's path.
 */
#include "update/testing/feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/utf8.h"

namespace ferrow::testing {

namespace {
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test feed: ") + what);
}

EVP_PKEY* p256() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) fail("key");
  return k;
}

// The context names both certificates because some values are computed from them: "hash" is
// derived from cert's public key, which must therefore be set before this call. X509_add_ext
// stores a copy, so the extension is freed here.
void extend(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("extension");
  X509_EXTENSION_free(ext);
}

// A certificate for subject's key named cn, signed by issuerKey (self-signed when issuer is null).
X509* certificate(EVP_PKEY* subject, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool authority) {
  X509* c = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(c, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Valid from an hour ago, so a small clock difference does not make the certificate not yet
  // valid, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, subject);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                             0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* by = issuer ? issuer : c;
  if (authority) {
    extend(c, by, NID_basic_constraints, "critical,CA:TRUE");
    extend(c, by, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    extend(c, by, NID_basic_constraints, "critical,CA:FALSE");
    // Clients connect by address, and the host check then looks for an IP entry here; the common
    // name would not do.
    extend(c, by, NID_subject_alt_name, "IP:127.0.0.1");
    extend(c, by, NID_ext_key_usage, "serverAuth");
  }
  extend(c, by, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(c, issuerKey, EVP_sha256()) == 0) fail("sign");
  return c;
}

std::string pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Writes in pieces of at most 16384 bytes, the most one TLS record holds, which also keeps the
// length within int: 40000 bytes go as 16384, 16384 and 7232. False means the connection failed
// and the rest was not sent.
bool sendAll(SSL* ssl, std::string_view s) {
  while (!s.empty()) {
    int n = SSL_write(ssl, s.data(), static_cast<int>(std::min<std::size_t>(s.size(), 16384)));
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

signingKey::signingKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_) fail("ed25519 key");
}
signingKey::~signingKey() {
  EVP_PKEY_free(key_);
}

std::string signingKey::publicKey() const {
  unsigned char raw[32];
  std::size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_, raw, &n) != 1 || n != 32) fail("public key");
  return base64Encode(std::string_view(reinterpret_cast<char*>(raw), n));
}

std::string signingKey::sign(const std::string& payload) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t n = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the whole payload goes through the
  // one-shot call.
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(payload.data()),
                           payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || n != 64) fail("ed25519 sign");
  return std::string(reinterpret_cast<char*>(sig), n);
}

std::string releaseJson(const Release& r) {
  // The ordered type keeps the keys as inserted, where the plain one would sort them.
  nlohmann::ordered_json j;
  j["App"] = r.App, j["Version"] = r.Version, j["Platform"] = r.Platform, j["Channel"] = r.Channel;
  j["Notes"] = r.Notes, j["SHA256"] = r.SHA256, j["Size"] = r.Size, j["Expires"] = r.Expires;
  return j.dump();
}

std::string envelope(const std::string& payload, const std::string& signature) {
  nlohmann::ordered_json j;
  // Base64 carries the signed bytes unchanged; nested as JSON, they could be written differently
  // and no longer match the signature.
  j["Payload"] = base64Encode(payload);
  j["Signature"] = base64Encode(signature);
  return j.dump();
}

testFeed::testFeed(const std::filesystem::path& folder) {
  EVP_PKEY* caKey = p256();
  EVP_PKEY* serverKey = p256();
  X509* ca = certificate(caKey, "Ferrow test authority", nullptr, caKey, true);
  X509* server = certificate(serverKey, "127.0.0.1", ca, caKey, false);
  caFile_ = (folder / "ca.pem").string();
  std::ofstream(caFile_) << pem(ca);

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate(ctx_, server) != 1 || SSL_CTX_use_PrivateKey(ctx_, serverKey) != 1)
    fail("tls context");
  // The context holds its own references to the certificate and key, so these can go.
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(caKey);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one and getsockname reports it; feeds can run
  // side by side.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("listen");
  port_ = ntohs(a.sin_port);
  // Started last, since the thread uses the context and the listener at once.
  task_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

// The thread is joined before the listener is closed and the context freed, because it uses both
// until it ends.
testFeed::~testFeed() {
  task_.request_stop();
  ::shutdown(listener_, SHUT_RDWR);
  task_.join();
  ::close(listener_);
  SSL_CTX_free(ctx_);
}

std::string testFeed::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void testFeed::route(const std::string& path, feedAnswer a) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(a);
}

void testFeed::drop(const std::string& path) {
  std::lock_guard lock(mu_);
  routes_.erase(path);
}

// Counts requests for paths without a route too, and dropping a route keeps its count.
int testFeed::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void testFeed::serve(std::stop_token stop) {
  // The client hangs up mid-answer when it refuses a body: a write then fails with EPIPE instead
  // of a SIGPIPE ending the test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop.stop_requested()) {
    pollfd p{listener_, POLLIN, 0};
    // Wakes at least every 200 ms to look at the stop token.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A silent client would otherwise hold up the only serving thread for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A failed handshake, as when the client rejects the certificate, adds nothing to hits_.
    if (SSL_accept(ssl) == 1) answer(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  }
}

void testFeed::answer(SSL* ssl) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  std::size_t from = request.find(' ') + 1, to = request.find(' ', from);
  // For "GET /a HTTP/1.1" from is 4 and to is 6, which gives "/a". A query string would stay part
  // of the path.
  std::string path = request.substr(from, to - from);
  feedAnswer a;
  {
    // The route is copied under the lock, which is released before anything is sent, so midway may
    // itself call route or drop.
    std::lock_guard lock(mu_);
    ++hits_[path];
    auto it = routes_.find(path);
    if (it == routes_.end())
      a.status = 404;
    else
      a = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  if (!a.noLength && a.status != 204)
    head +=
        "Content-Length: " + std::to_string(a.length.value_or(static_cast<int64_t>(a.body.size()))) + "\r\n";
  head += a.headers + "Connection: close\r\n\r\n";
  // A body of 5 bytes goes out as 2, then 3.
  std::size_t half = a.body.size() / 2;
  if (!sendAll(ssl, head) || !sendAll(ssl, std::string_view(a.body).substr(0, half))) return;
  // Runs on the serving thread, so it must not wait for another answer from this feed.
  if (a.midway) a.midway();
  sendAll(ssl, std::string_view(a.body).substr(half));
}

std::string feedPath(std::string_view platform) {
  return "/updates/stable/" + std::string(platform) + "/";
}

std::string packageDigest(const std::string& bytes) {
  return asciiLower(digest(bytes));
}

void publish(testFeed& feed, const signingKey& key, const Release& r) {
  std::string payload = releaseJson(r);
  feed.route(feedPath(r.Platform) + "latest", {200, envelope(payload, key.sign(payload))});
}

Release offer(testFeed& feed, const signingKey& key, Release r, const std::string& package) {
  // Digest and size are set before publishing because the signature covers them; the digest also
  // names the package's path.
  r.SHA256 = packageDigest(package);
  r.Size = static_cast<int64_t>(package.size());
  publish(feed, key, r);
  feed.route(feedPath(r.Platform) + r.SHA256, {200, package});
  return r;
}

Client feedClient(const testFeed& feed, const signingKey& key, std::string_view platform,
                  std::string_view current, std::chrono::system_clock::time_point at) {
  Client c;
  c.Origin = feed.origin();
  c.Key = key.publicKey();
  c.Track = "stable";
  c.Platform = platform;
  c.Current = current;
  c.caFile = feed.caFile();
  c.now = [at] { return at; };
  return c;
}

}  // namespace ferrow::testing
