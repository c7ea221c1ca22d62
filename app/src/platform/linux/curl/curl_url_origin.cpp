/*
 * Breaks a URL into the parts by which two origins are compared, using a temporary curl URL
 * handle, and gives no result as soon as one part cannot be read.
 */
#include "platform/linux/curl/curl_url_origin.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace talko {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

std::optional<UrlOrigin> url_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // Flags of 0 let curl guess no scheme, so "host/x" is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlOrigin o;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &o.scheme}, {CURLUPART_HOST, &o.host}, {CURLUPART_PORT, &o.port}};
  for (const auto& [part, out] : parts) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), part, &raw, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) !=
        CURLUE_OK) {
      return std::nullopt;
    }
    // curl allocated the string, so curl_free must release it, even if the copy throws.
    std::unique_ptr<char, CurlStringDeleter> text(raw);
    *out = text.get();
    std::ranges::transform(*out, out->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return o;
}

}  // namespace talko
