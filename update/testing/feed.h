#pragma once
// A release feed for tests: an HTTPS server on 127.0.0.1 whose certificate comes from a
// certificate authority made for the test, and an Ed25519 key that signs its statements.
#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "update/client.h"

namespace ferrow::testing {

// An Ed25519 key pair made for the test.
class signingKey {
 public:
  signingKey();
  ~signingKey();
  signingKey(const signingKey&) = delete;
  signingKey& operator=(const signingKey&) = delete;

  std::string publicKey() const;  // 32 bytes in standard base64
  std::string sign(const std::string& payload) const;

 private:
  EVP_PKEY* key_;
};

// The statement's JSON as the service writes it.
std::string releaseJson(const Release& r);
// The "latest" answer: the payload and its signature in standard base64.
std::string envelope(const std::string& payload, const std::string& signature);

// One answer of the feed.
struct feedAnswer {
  int status = 200;
  std::string body;
  std::string headers;            // extra header lines, each ending in "\r\n"
  std::optional<int64_t> length;  // Content-Length to declare instead of the body's
  bool noLength = false;          // no Content-Length: the end of the connection ends the body
  std::function<void()> midway;   // run after the first half of the body is sent
};

class testFeed {
 public:
  // The authority's certificate is written to folder/"ca.pem".
  explicit testFeed(const std::filesystem::path& folder);
  ~testFeed();
  testFeed(const testFeed&) = delete;
  testFeed& operator=(const testFeed&) = delete;

  std::string origin() const;  // "https://127.0.0.1:PORT"
  uint16_t port() const { return port_; }
  const std::string& caFile() const { return caFile_; }

  // Answers GET path (from the first "/") with a; without a route the answer is 404.
  void route(const std::string& path, feedAnswer a);
  void drop(const std::string& path);
  int hits(const std::string& path) const;

 private:
  void serve(std::stop_token stop);
  void answer(SSL* ssl);

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string caFile_;
  mutable std::mutex mu_;
  std::map<std::string, feedAnswer> routes_;
  std::map<std::string, int> hits_;
  std::jthread task_;
};

// The feed path of a platform's files on track "stable": "/updates/stable/PLATFORM/".
std::string feedPath(std::string_view platform = "linux");
// The package's digest as a statement gives it: lower-case hexadecimal SHA-256.
std::string packageDigest(const std::string& bytes);
// Serves r, signed with key, as the "latest" statement of r's platform.
void publish(testFeed& feed, const signingKey& key, const Release& r);
// Offers package as release r (its SHA256 and Size filled in): the statement and the package.
Release offer(testFeed& feed, const signingKey& key, Release r, const std::string& package);

// A client for the feed: its origin, key and authority, track "stable", a clock that stays at at.
Client feedClient(const testFeed& feed, const signingKey& key, std::string_view platform,
                  std::string_view current, std::chrono::system_clock::time_point at);

}  // namespace ferrow::testing
