#include "platform/linux/curl/curl_trust_store.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace talko {
namespace {

struct X509StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};

// Parses every certificate of `pem` into a new store; none when there is no certificate or a
// damaged one.
//
// A certificate fills some of its fields on first use, not when it is parsed: the extensions
// a chain check reads (key identifiers, constraints, key usage, the fingerprint) are decoded
// into the certificate the first time anything asks for them. OpenSSL guards that fill with the
// certificate's lock and publishes it with an atomic flag, but on a store shared between
// connections the first fill then happens on whichever connection's thread checks a chain first,
// while other connections read the same certificate. Filling every field here, before the store
// is shared, leaves those threads nothing to write: from then on a certificate of the store is
// only read.
std::unique_ptr<X509_STORE, X509StoreDeleter> parse(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<X509_STORE, X509StoreDeleter> store(X509_STORE_new());
  if (!infos || !store) return nullptr;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509* cert = sk_X509_INFO_value(infos.get(), i)->x509;
    if (!cert) continue;
    // Purpose -1 only fills the cached extensions. A certificate they show to be invalid stays
    // in the store, where a chain check refuses it as it would have without this call.
    X509_check_purpose(cert, -1, 0);
    if (X509_STORE_add_cert(store.get(), cert) != 1) return nullptr;
    ++added;
  }
  return added > 0 ? std::move(store) : nullptr;
}

// Runs for each new connection once curl has set up its TLS context: that context then trusts
// exactly the shared store. X509_STORE is reference-counted and locks itself.
CURLcode trust_store_for_connection(CURL*, void* ssl_ctx, void* store) {
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

CurlTrustStore::CurlTrustStore(std::string pem) : pem_(std::move(pem)) {}

CurlTrustStore::~CurlTrustStore() { X509_STORE_free(store_); }

X509_STORE* CurlTrustStore::store() {
  std::call_once(parsed_, [this] {
    store_ = parse(pem_).release();
    pem_.clear();
    pem_.shrink_to_fit();
  });
  return store_;
}

CURLcode CurlTrustStore::use(CURL* easy) {
  X509_STORE* shared = store();
  for (const CURLcode rc : {curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)),
                            curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)),
                            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, trust_store_for_connection),
                            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(shared))}) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

}  // namespace talko
