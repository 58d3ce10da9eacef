#pragma once
// The computer's long-lived identity: a P-256 key and a self-signed certificate, kept in the
// identity file of the configuration folder and presented on every direct connection.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.h"

namespace ferrow {

inline constexpr std::string_view identityFile = "device-v1.pem";
// Two PEM blocks of a P-256 certificate and key are under 2 KiB; anything this large is not ours.
inline constexpr std::size_t identityFileMax = 64 * 1024;

struct x509Free {
  void operator()(X509* x) const;
};
struct pkeyFree {
  void operator()(EVP_PKEY* k) const;
};

struct deviceIdentity {
  std::unique_ptr<X509, x509Free> cert;
  std::unique_ptr<EVP_PKEY, pkeyFree> key;
  std::string der;  // the certificate's DER; the device key is its digest
};

// Loads the identity file at path, or creates it (mode 0600) when there is none. An existing file
// is never replaced, also not when it is damaged: its load error is returned.
result<deviceIdentity> identity(const std::filesystem::path& path);

}  // namespace ferrow
