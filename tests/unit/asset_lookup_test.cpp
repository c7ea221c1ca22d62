/*
 * Checks how a request path is resolved to an entry of an embedded file table, and which content
 * type a file name gets. The lookups run against small tables built here, so the expected
 * fallbacks depend only on which names a table holds.
 */
#include "lib/asset_lookup.hpp"

#include <gtest/gtest.h>

#include <array>

namespace talko {
namespace {

// One shared byte is enough content, because the lookups are judged by the entry's name alone.
const unsigned char kBytes[] = {'x'};
const std::array<EmbeddedFile, 5> kAssets = {{
    {"index.html", kBytes},
    {"main.js", kBytes},
    {"styles.css", kBytes},
    {"about.html", kBytes},
    {"docs/index.html", kBytes},
}};

TEST(AssetLookup, FallsBackThroughHtmlAndIndexToTheDocument) {
  // "/docs" matches neither "docs" nor "docs.html", so it reaches "docs/index.html"; "/main.js/"
  // with its trailing slash is not the script and gets the document.
  const std::pair<const char*, const char*> cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/main.js", "main.js"},
      {"/styles.css", "styles.css"},
      {"/about", "about.html"},
      {"/docs", "docs/index.html"},
      {"/no/such/file.png", "index.html"},
      {"/main.js/", "index.html"},
      {"main.js", "main.js"},
  };
  for (const auto& [path, expected] : cases) {
    auto hit = lookup_asset(kAssets, path);
    ASSERT_TRUE(hit.has_value()) << path;
    EXPECT_EQ(hit->name, expected) << path;
  }
}

TEST(AssetLookup, NothingWithoutADocument) {
  const std::array<EmbeddedFile, 1> only_script = {{{"main.js", kBytes}}};
  EXPECT_FALSE(lookup_asset(only_script, "/missing").has_value());
  EXPECT_TRUE(lookup_asset(only_script, "/main.js").has_value());
}

TEST(AssetLookup, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("icon.png"), "image/png");
  EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

}  // namespace
}  // namespace talko
