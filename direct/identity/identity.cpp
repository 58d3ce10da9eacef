#include "direct/identity/identity.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/files.h"

namespace ferrow {

void x509Free::operator()(X509* x) const {
  X509_free(x);
}
void pkeyFree::operator()(EVP_PKEY* k) const {
  EVP_PKEY_free(k);
}

namespace {

struct bioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using bioPtr = std::unique_ptr<BIO, bioFree>;

error fault(std::string_view what) {
  return {std::string(identityFile) + ": " + std::string(what),
          std::make_error_code(std::errc::invalid_argument),
          {}};
}

// Key usage "digital signature" only, marked critical as RFC 5280 asks; OpenSSL, Go's crypto/tls
// and the platform TLS stacks accept a critical key usage on a leaf that signs handshakes.
bool addKeyUsage(X509* x) {
  std::unique_ptr<ASN1_BIT_STRING, decltype(&ASN1_BIT_STRING_free)> bits(ASN1_BIT_STRING_new(),
                                                                         ASN1_BIT_STRING_free);
  return bits && ASN1_BIT_STRING_set_bit(bits.get(), 0, 1) == 1 &&
         X509_add1_ext_i2d(x, NID_key_usage, bits.get(), 1, X509V3_ADD_DEFAULT) == 1;
}

// The SEC 1 form of the private key ("EC PRIVATE KEY"), not PKCS #8.
bool writeKey(BIO* out, EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  unsigned char* der = nullptr;
  std::size_t len = 0;
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
      OSSL_ENCODER_to_data(ctx.get(), &der, &len) != 1)
    return false;
  bool ok = PEM_write_bio(out, "EC PRIVATE KEY", "", der, static_cast<long>(len)) > 0;
  OPENSSL_free(der);
  return ok;
}

result<std::string> build() {
  std::unique_ptr<EVP_PKEY, pkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, x509Free> x(X509_new());
  if (!key || !x) return fault("cannot generate a key");

  std::time_t now = std::time(nullptr);
  std::tm until{};
  gmtime_r(&now, &until);
  until.tm_year += 20;  // calendar years; timegm moves 29 February to 1 March when needed
  std::time_t notAfter = timegm(&until);

  X509_NAME* name = X509_get_subject_name(x.get());
  bool ok = X509_set_version(x.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Quelmo"), -1, -1, 0) == 1 &&
            X509_set_issuer_name(x.get(), name) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 24 * 3600) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(x.get()), notAfter) != nullptr &&
            X509_set_pubkey(x.get(), key.get()) == 1 && addKeyUsage(x.get()) &&
            X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return fault("cannot build the certificate");

  bioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), x.get()) != 1 || !writeKey(out.get(), key.get()))
    return fault("cannot encode the identity");
  char* data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// As a TLS library reads a certificate-and-key file: the first certificate block, the first
// private-key block, and the key must belong to the certificate.
result<deviceIdentity> load(std::string_view text) {
  bioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!in) return fault("cannot read");
  deviceIdentity id;
  bool sawCert = false, sawKey = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    std::string_view type(name);
    const unsigned char* p = data;
    bool certBlock = type == "CERTIFICATE" && !sawCert;
    bool keyBlock = type.ends_with("PRIVATE KEY") && !sawKey;
    if (certBlock) {
      sawCert = true;
      id.cert.reset(d2i_X509(nullptr, &p, len));
      // Bytes after the certificate would make the device key differ from the digest a peer
      // takes of the certificate it receives.
      if (id.cert && p != data + len) id.cert.reset();
      if (id.cert) id.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    } else if (keyBlock) {
      sawKey = true;
      id.key.reset(d2i_AutoPrivateKey(nullptr, &p, len));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (sawCert && sawKey) break;
  }
  // The end of the blocks and every parse failure leave entries on this thread's OpenSSL error
  // queue, which a later TLS call on the thread would take for its own.
  ERR_clear_error();
  if (!sawCert) return fault("no certificate");
  if (!id.cert) return fault("damaged certificate");
  if (!sawKey) return fault("no private key");
  if (!id.key) return fault("damaged private key");
  if (X509_check_private_key(id.cert.get(), id.key.get()) != 1)
    return fault("key does not match the certificate");
  return id;
}

}  // namespace

result<deviceIdentity> identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) return error::sys(path.string() + ": " + std::strerror(e), e);
    auto text = build();
    ERR_clear_error();
    if (!text) return text.err();
    if (auto w = desktopWrite(path, *text); !w) return w.err();
  }
  auto text = readFile(path, identityFileMax);
  if (!text) return text.err();
  return load(*text);
}

}  // namespace ferrow
