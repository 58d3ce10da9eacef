#pragma once
// SHA-256, HMAC-SHA-256, Ed25519 verification, secure random and the device-key form of a digest, over
// OpenSSL.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrow {

using sha256Digest = std::array<uint8_t, 32>;

sha256Digest sha256(const void* data, std::size_t n);
inline sha256Digest sha256(std::string_view s) {
  return sha256(s.data(), s.size());
}

// Incremental hashing for streams.
class sha256Stream {
 public:
  sha256Stream();
  ~sha256Stream();
  sha256Stream(const sha256Stream&) = delete;
  sha256Stream& operator=(const sha256Stream&) = delete;
  void update(const void* data, std::size_t n);
  sha256Digest finish();

 private:
  void* ctx_;
};

sha256Digest hmacSha256(std::string_view key, std::string_view message);
inline sha256Digest hmacSha256(const sha256Digest& key, std::string_view message) {
  return hmacSha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), message);
}

// Pure Ed25519 (no pre-hash, no context): whether signature is valid for message under the 32-byte
// public key. Keys and signatures of the wrong length are simply invalid.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Fills buf from the system's secure random source; throws abortError when it fails.
void secureRandom(void* buf, std::size_t n);

// Compares by accumulating the XOR of every byte pair: the time does not depend on where they differ.
bool constantTimeEqual(const void* a, const void* b, std::size_t n);

// Two upper-case hexadecimal digits per byte, no separators.
std::string hexUpper(const void* data, std::size_t n);
// The device-key form: SHA-256 of the bytes as 64 upper-case hexadecimal characters.
std::string digest(std::string_view bytes);
// True for exactly the form digest gives: 64 upper-case hexadecimal characters.
bool hexKey(std::string_view s);

}  // namespace ferrow
