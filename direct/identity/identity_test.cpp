#include "direct/identity/identity.h"

#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "direct/net/test_util.h"

namespace ferrow {
namespace {

struct pemBlock {
  std::string name;
  std::string der;
};

std::vector<pemBlock> blocks(const std::string& text) {
  std::vector<pemBlock> out;
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  while (PEM_read_bio(in, &name, &header, &data, &len) == 1) {
    out.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(in);
  return out;
}

std::string pem(const std::string& name, const std::string& der) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio(out, name.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(len));
  BIO_free(out);
  return text;
}

TEST(identity, createdOnceAsTwoPemBlocksWithMode0600) {
  tempFolder dir;
  auto path = dir.path() / identityFile;
  auto first = identity(path);
  ASSERT_TRUE(first) << first.err().text;

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string text = slurp(path);
  auto b = blocks(text);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].name, "CERTIFICATE");
  EXPECT_EQ(b[1].name, "EC PRIVATE KEY");
  // Nothing before, between or after the blocks.
  EXPECT_TRUE(text.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_NE(text.find("-----END CERTIFICATE-----\n-----BEGIN EC PRIVATE KEY-----\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("-----END EC PRIVATE KEY-----\n"));
  EXPECT_EQ(first->der, b[0].der);
  // SEC 1: SEQUENCE { INTEGER 1, OCTET STRING (32 bytes) ... }, not PKCS #8 (which starts with INTEGER 0).
  EXPECT_EQ(b[1].der.substr(0, 7), std::string("\x30\x77\x02\x01\x01\x04\x20", 7));

  auto again = identity(path);
  ASSERT_TRUE(again) << again.err().text;
  // Nothing left on the thread's OpenSSL error queue for a later TLS call to trip over.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(again->der, first->der);
  EXPECT_EQ(slurp(path), text);
  EXPECT_EQ(EVP_PKEY_eq(again->key.get(), first->key.get()), 1);
}

TEST(identity, certificateFields) {
  tempFolder dir;
  std::time_t before = std::time(nullptr);
  auto id = identity(dir.path() / identityFile);
  ASSERT_TRUE(id) << id.err().text;
  X509* x = id->cert.get();

  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 1);
  for (X509_NAME* n : {X509_get_subject_name(x), X509_get_issuer_name(x)}) {
    ASSERT_EQ(X509_NAME_entry_count(n), 1);
    X509_NAME_ENTRY* e = X509_NAME_get_entry(n, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), NID_commonName);
    ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                          static_cast<std::size_t>(ASN1_STRING_length(v))),
              "Quelmo");
  }

  ASSERT_EQ(X509_get_ext_count(x), 1);
  X509_EXTENSION* ext = X509_get_ext(x, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_key_usage);
  EXPECT_EQ(X509_EXTENSION_get_critical(ext), 1);
  EXPECT_EQ(X509_get_key_usage(x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));

  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
  EVP_PKEY* pub = X509_get0_pubkey(x);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_EC);
  char curve[64] = {};
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(pub, "group", curve, sizeof curve, nullptr), 1);
  EXPECT_STREQ(curve, "prime256v1");
  EXPECT_EQ(X509_verify(x, pub), 1);

  // Not before: 24 hours ago (the test may straddle a second).
  int days = 0, secs = 0;
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> then(ASN1_TIME_set(nullptr, before - 24 * 3600),
                                                             ASN1_TIME_free);
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, then.get(), X509_get0_notBefore(x)), 1);
  EXPECT_EQ(days, 0);
  EXPECT_GE(secs, 0);
  EXPECT_LE(secs, 2);
  // Not after: the same moment 20 calendar years on.
  std::tm nb{}, na{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(x), &nb), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(x), &na), 1);
  std::time_t created = timegm(&nb) + 24 * 3600;
  std::tm want{};
  gmtime_r(&created, &want);
  want.tm_year += 20;
  EXPECT_EQ(timegm(&na), timegm(&want));
}

// A file that exists is never replaced: whatever is wrong with it is the load error.
TEST(identity, damagedFileIsReportedNotReplaced) {
  tempFolder good;
  ASSERT_TRUE(identity(good.path() / identityFile));
  std::string text = slurp(good.path() / identityFile);
  std::size_t split = text.find("-----BEGIN EC PRIVATE KEY-----");
  tempFolder other;
  ASSERT_TRUE(identity(other.path() / identityFile));
  std::string otherText = slurp(other.path() / identityFile);
  std::string otherKey = otherText.substr(otherText.find("-----BEGIN EC PRIVATE KEY-----"));

  // The certificate with its third base64 line missing.
  std::size_t line2 = text.find('\n', text.find('\n') + 1) + 1;
  std::string corrupt = text.substr(0, line2) + text.substr(text.find('\n', line2) + 1);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"garbage", "not a pem file\n"},
      {"certificate only", text.substr(0, split)},
      {"key only", text.substr(split)},
      {"key of another identity", text.substr(0, split) + otherKey},
      {"damaged certificate", corrupt},
      {"bytes after the certificate",
       pem("CERTIFICATE", blocks(text)[0].der + std::string(2, '\0')) + text.substr(split)},
  };
  for (const auto& [what, content] : cases) {
    tempFolder dir;
    auto path = dir.path() / identityFile;
    std::ofstream(path, std::ios::binary) << content;
    auto r = identity(path);
    EXPECT_FALSE(r) << what;
    EXPECT_EQ(slurp(path), content) << what;
  }
}

// The identity serves as both ends of a TLS handshake, the key usage being critical, in TLS 1.2
// and 1.3, with client certificates required as pairing does.
TEST(identity, servesBothEndsOfTls) {
  tempFolder a, b;
  auto server = identity(a.path() / identityFile);
  auto client = identity(b.path() / identityFile);
  ASSERT_TRUE(server && client);
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    auto ctx = [&](const deviceIdentity& id, bool isServer) {
      SSL_CTX* c = SSL_CTX_new(isServer ? TLS_server_method() : TLS_client_method());
      SSL_CTX_set_min_proto_version(c, version);
      SSL_CTX_set_max_proto_version(c, version);
      EXPECT_EQ(SSL_CTX_use_certificate(c, id.cert.get()), 1);
      EXPECT_EQ(SSL_CTX_use_PrivateKey(c, id.key.get()), 1);
      SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         [](int, X509_STORE_CTX*) { return 1; });
      return c;
    };
    SSL_CTX* sc = ctx(*server, true);
    SSL_CTX* cc = ctx(*client, false);
    SSL* s = SSL_new(sc);
    SSL* c = SSL_new(cc);
    BIO *sb = nullptr, *cb = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&sb, 0, &cb, 0), 1);
    SSL_set_bio(s, sb, sb);
    SSL_set_bio(c, cb, cb);
    SSL_set_accept_state(s);
    SSL_set_connect_state(c);
    int sr = 0, cr = 0;
    for (int i = 0; i < 20 && (sr != 1 || cr != 1); ++i) {
      if (cr != 1) cr = SSL_do_handshake(c);
      if (sr != 1) sr = SSL_do_handshake(s);
    }
    EXPECT_EQ(sr, 1) << version;
    EXPECT_EQ(cr, 1) << version;
    X509* seen = SSL_get1_peer_certificate(s);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(X509_cmp(seen, client->cert.get()), 0);
    X509_free(seen);
    SSL_free(s);
    SSL_free(c);
    SSL_CTX_free(sc);
    SSL_CTX_free(cc);
  }
}

}  // namespace
}  // namespace ferrow
