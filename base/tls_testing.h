#pragma once
// Test and benchmark support: self-signed identities and connected TLS pairs, over loopback TCP
// or a given connection.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/tcp.h"
#include "base/tls.h"

namespace ferrow {

using namespace std::chrono_literals;

// A P-256 key with a self-signed certificate, like a device identity.
struct testIdentity {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};
  std::string der;

  testIdentity() {
    X509* x = cert.get();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quelmo"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key.get());
    X509_sign(x, key.get(), EVP_sha256());
    int len = i2d_X509(x, nullptr);
    der.resize(static_cast<std::size_t>(len));
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &p);
  }
};

inline std::shared_ptr<const tlsContext> testContext(tlsRole role, const testIdentity& id) {
  auto c = tlsContext::create(role, id.cert.get(), id.key.get());
  if (!c) throw std::runtime_error(c.err().text);
  return *c;
}

// Two ends of a loopback TCP connection.
inline std::pair<connPtr, connPtr> loopbackTcp() {
  tcpListener l("127.0.0.1", 0);
  connPtr dialled = dialTcp("127.0.0.1", l.port(), 2s);
  connPtr accepted = l.accept(clock::now() + 2s);
  return {dialled, accepted};
}

struct tlsPair {
  std::shared_ptr<tlsConn> client, server;
};

// TLS on both ends of a connected pair: dialled takes the client role. maxClient caps the
// client's protocol version (0: none).
inline tlsPair handshakeOver(const testIdentity& c, const testIdentity& s, const connPtr& dialled,
                             const connPtr& accepted, int maxClient = 0) {
  auto sctx = testContext(tlsRole::server, s);
  auto cctx = testContext(tlsRole::client, c);
  if (maxClient) SSL_CTX_set_max_proto_version(cctx->get(), maxClient);
  auto server = std::async(std::launch::async, [&] {
    accepted->setDeadline(clock::now() + 5s);
    return tlsConn::handshake(*sctx, accepted);
  });
  dialled->setDeadline(clock::now() + 5s);
  std::shared_ptr<tlsConn> client;
  try {
    client = tlsConn::handshake(*cctx, dialled);
  } catch (...) {
    dialled->close();
    server.wait();
    throw;
  }
  tlsPair p{client, server.get()};
  p.client->setDeadline(clock::time_point::max());
  p.server->setDeadline(clock::time_point::max());
  return p;
}

// Over a new loopback TCP connection.
inline tlsPair handshakeBoth(const testIdentity& c, const testIdentity& s, int maxClient = 0) {
  auto [dialled, accepted] = loopbackTcp();
  return handshakeOver(c, s, dialled, accepted, maxClient);
}

}  // namespace ferrow
