/*
 * Maps a request path to an embedded file by trying a short list of names in order, and picks a
 * content type by a name's ending; it keeps no state.
 */
#include "lib/asset_lookup.hpp"

#include <array>
#include <string>
#include <utility>

namespace talko {
namespace {

std::optional<EmbeddedFile> find(std::span<const EmbeddedFile> assets, std::string_view name) {
  for (const auto& f : assets) {
    if (f.name == name) return f;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EmbeddedFile> lookup_asset(std::span<const EmbeddedFile> assets, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::string p(path);
  // For "/login" the names tried are "login", "login.html", "login/index.html" and "index.html";
  // the first hit wins, so an exact name beats a page.
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    if (auto hit = find(assets, candidate)) return hit;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Endings are compared with their case, so "a.JS" gets the octet-stream default.
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace talko
