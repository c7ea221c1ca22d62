#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

using X509_STORE = struct x509_store_st;

namespace talko {

// The certificates the HTTPS client trusts, parsed from PEM once and shared by every connection
// of the process, on any thread.
class CurlTrustStore {
 public:
  // `pem` is parsed at the first use(), not here: the parse is the largest piece of CPU the app
  // would spend before its window shows, and the window never needs it.
  explicit CurlTrustStore(std::string pem);
  ~CurlTrustStore();
  CurlTrustStore(const CurlTrustStore&) = delete;
  CurlTrustStore& operator=(const CurlTrustStore&) = delete;

  // Makes the connections of `easy` trust exactly these certificates (no CA file or directory of
  // the system). When the PEM held no certificate or a damaged one, their handshakes fail, as
  // curl fails on a bad CA file.
  CURLcode use(CURL* easy);

 private:
  X509_STORE* store();

  std::string pem_;
  std::once_flag parsed_;
  X509_STORE* store_ = nullptr;
};

}  // namespace talko
