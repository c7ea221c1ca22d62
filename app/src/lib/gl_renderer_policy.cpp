/*
 * Looks for known software renderer names anywhere in the lower-cased renderer string, so text
 * around a name does not hide it.
 */
#include "lib/gl_renderer_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace talko {

bool draw_page_in_software(std::optional<std::string_view> renderer) {
  if (!renderer || renderer->empty()) return true;
  std::string lower(*renderer);
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(std::initializer_list<std::string_view>{"llvmpipe", "softpipe", "swrast"},
                             [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace talko
