/*
 * Wraps OpenSSL so that failures in hashing, HMAC and the random source throw abortError, while
 * signature verification turns each failure it detects into false. One-shot hashing feeds digest,
 * and hexKey accepts the form digest produces. The stream class keeps one EVP context from
 * construction to destruction; finish re-arms it, so the order of calls is update as often as
 * needed, then finish, then the same again.
 */
#include "base/crypto.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <system_error>

#include "base/error.h"

namespace ferrow {

namespace {
// OpenSSL failing here means it is out of memory or broken; a task cannot go on without hashing.
[[noreturn]] void cryptoFailed(const char* what) {
  throw abortError(std::string("crypto: ") + what, std::make_error_code(std::errc::not_enough_memory));
}

// The class holds the context as a void pointer, which keeps OpenSSL types out of the header; uses
// cast it back here.
EVP_MD_CTX* ctxOf(void* p) {
  return static_cast<EVP_MD_CTX*>(p);
}
}  // namespace

sha256Digest sha256(const void* data, std::size_t n) {
  sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data, n, out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
    cryptoFailed("sha256");
  return out;
}

sha256Stream::sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctxOf(ctx_), EVP_sha256(), nullptr) != 1) {
    // A destructor does not run when its constructor throws, so the context is freed before
    // cryptoFailed. EVP_MD_CTX_free accepts the null of a failed allocation.
    EVP_MD_CTX_free(ctxOf(ctx_));
    cryptoFailed("sha256 init");
  }
}

sha256Stream::~sha256Stream() {
  EVP_MD_CTX_free(ctxOf(ctx_));
}

void sha256Stream::update(const void* data, std::size_t n) {
  if (EVP_DigestUpdate(ctxOf(ctx_), data, n) != 1) cryptoFailed("sha256 update");
}

sha256Digest sha256Stream::finish() {
  sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctxOf(ctx_), out.data(), &len) != 1 || len != out.size())
    cryptoFailed("sha256 final");
  // Ready for another stream, so one object can hash file after file.
  if (EVP_DigestInit_ex(ctxOf(ctx_), EVP_sha256(), nullptr) != 1) cryptoFailed("sha256 init");
  return out;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Must come first: the key constructor below is told 32 bytes whatever the view's real size.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, hence the null digest, and needs the whole message in one call.
  // Only 1 means valid; 0 and negative results both become false.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

sha256Digest hmacSha256(std::string_view key, std::string_view message) {
  // HMAC takes the key length as an int, so the cast below would narrow anything longer.
  if (key.size() > INT_MAX) cryptoFailed("hmac key too long");
  sha256Digest out{};
  unsigned int len = 0;
  // An empty key is legal; HMAC() wants a non-null pointer for it.
  static const unsigned char none = 0;
  const void* k = key.empty() ? static_cast<const void*>(&none) : key.data();
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len) ||
      len != out.size())
    cryptoFailed("hmac");
  return out;
}

void secureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // RAND_bytes also counts in int, so big requests are split: 3 GiB becomes 2147483647 bytes,
    // then 1073741825.
    int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1)
      throw abortError("secure random source failed", std::make_error_code(std::errc::io_error));
    p += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

bool constantTimeEqual(const void* a, const void* b, std::size_t n) {
  // volatile obliges the compiler to do each read, so it cannot leave the loop at the first
  // difference. With n of 0 neither pointer is read and the answer is true.
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(x[i] ^ y[i]);
  return acc == 0;
}

std::string hexUpper(const void* data, std::size_t n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string s(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first: 0xA5 gives digits[10] and digits[5], "A5".
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 0xF];
  }
  return s;
}

std::string digest(std::string_view bytes) {
  sha256Digest d = sha256(bytes);
  return hexUpper(d.data(), d.size());
}

bool hexKey(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace ferrow
