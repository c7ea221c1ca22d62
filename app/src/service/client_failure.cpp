#include "service/client_failure.hpp"

#include <algorithm>

namespace talko {
namespace {

// The first `limit` bytes of `text`, shortened to the last whole UTF-8 sequence, with "…" when
// anything was left out.
std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace

std::string url_in_failure(std::string_view url) {
  // The host ends where the path, query or fragment begins.
  const auto scheme_end = url.find("://");
  const std::size_t host_from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto rest_from = std::min(url.size(), url.find_first_of("/?#", host_from));
  return cut(url.substr(0, rest_from), kUrlHostShown) + cut(url.substr(rest_from), kUrlRestShown);
}

}  // namespace talko
