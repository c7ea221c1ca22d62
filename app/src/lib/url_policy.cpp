#include "lib/url_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace talko {

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "mailto:", "tel:"};
  return std::ranges::any_of(kPrefixes, [url](std::string_view prefix) {
    return url.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(),
                      [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
  });
}

}  // namespace talko
