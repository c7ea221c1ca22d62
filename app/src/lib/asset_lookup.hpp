#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "lib/embedded_file.hpp"

namespace talko {

// Answers a request path of the page's scheme from the embedded assets: "/" means index.html,
// then the path itself, path + ".html", path + "/index.html", and finally index.html, so any
// path yields a document. Answers nothing only when the set has no index.html.
std::optional<EmbeddedFile> lookup_asset(std::span<const EmbeddedFile> assets, std::string_view path);

// The content type for an asset name, from its extension (and charset for text).
std::string_view content_type_for(std::string_view name);

}  // namespace talko
