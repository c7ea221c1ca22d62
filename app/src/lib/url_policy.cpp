#include "lib/url_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talko {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
}

// The code point of the UTF-8 sequence at text[i] and its length; none for a byte that starts
// no valid sequence (such bytes are left to the handler, which rejects or escapes them).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const std::size_t len = b0 < 0x80           ? 1
                          : (b0 >> 5) == 0x6  ? 2
                          : (b0 >> 4) == 0xE  ? 3
                          : (b0 >> 3) == 0x1E ? 4
                                              : 0;
  if (len == 0 || i + len > text.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return std::pair{cp, len};
}

bool is_control_or_space(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;  // C0, space, DEL, C1, no-break space
  static constexpr std::array<char32_t, 7> kSpaces = {0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  return (cp >= 0x2000 && cp <= 0x200B) || std::ranges::find(kSpaces, cp) != kSpaces.end();
}

struct Range {
  char32_t first, last;
};

bool in_any(std::span<const Range> ranges, char32_t cp) {
  return std::ranges::any_of(ranges, [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// Invisible formatting characters (Unicode 15's Cf): bidirectional overrides, embeddings and
// isolates that make a handler's "Open this address?" show another address than the one it
// opens (U+202E turns "moc.evil" into "evil.com"), and zero-width characters that hide in it.
constexpr Range kFormat[] = {{0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
                             {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
                             {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                             {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                             {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                             {0xE0020, 0xE007F}};

// What a renderer draws as nothing at all (Unicode 15's Default_Ignorable_Code_Point, in full
// from DerivedCoreProperties.txt): Hangul fillers that look like a blank (U+115F, U+3164,
// U+FFA0), the combining grapheme joiner, variation selectors, tags, and the ranges Unicode
// keeps unassigned as ignorable, so a font that knows them later still draws nothing.
constexpr Range kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},  {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},  {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},  {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};

bool is_invisible(char32_t cp) {
  // The blank Braille pattern is a visible character to Unicode, yet every font draws it empty.
  return cp == 0x2800 || in_any(kFormat, cp) || in_any(kDefaultIgnorable, cp);
}

bool has_control_space_or_invisible(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    const auto decoded = decode_at(url, i);
    if (!decoded) {
      ++i;
      continue;
    }
    if (is_control_or_space(decoded->first) || is_invisible(decoded->first)) return true;
    i += decoded->second;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One round of percent-decoding.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Decoded until nothing changes, as a program that decodes more than once would read it
// ("%2561" is "%61", then "a"); none when that takes more rounds than any real address needs.
std::optional<std::string> fully_decoded(std::string_view text) {
  constexpr int kMostRounds = 8;
  std::string out(text);
  for (int round = 0; round < kMostRounds; ++round) {
    std::string next = percent_decoded(out);
    if (next == out) return out;
    out = std::move(next);
  }
  return std::nullopt;
}

// Mail programs (Thunderbird, Evolution, mutt) attach the file a mailto: names in these, and
// Evolution also reads x-attach and inserts the named file into the body with insert.
bool names_a_file(std::string_view name) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = name.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(kBlanks) - first + 1);
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "attach" || lower == "attachment" || lower == "x-attach" || lower == "insert";
}

// Whether any parameter of `query` (split at "&" and ";") has such a name, each name decoded
// until nothing changes. Undecidable (decoding that does not settle) counts as yes.
bool query_attaches(std::string_view query) {
  while (true) {
    const auto end = query.find_first_of("&;");
    const std::string_view param = query.substr(0, end);
    const auto name = fully_decoded(param.substr(0, param.find('=')));
    if (!name || names_a_file(*name)) return true;
    if (end == std::string_view::npos) return false;
    query.remove_prefix(end + 1);
  }
}

// A program may decode the whole query before it splits it ("?attach%3d/etc/passwd",
// "?subject=x%26attach=/etc/passwd"): the query is read both ways.
bool mailto_attaches(std::string_view url) {
  const auto at = url.find('?');
  if (at == std::string_view::npos) return false;
  const std::string_view query = url.substr(at + 1);
  const auto decoded = fully_decoded(query);
  return !decoded || query_attaches(query) || query_attaches(*decoded);
}

}  // namespace

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "mailto:", "tel:"};
  const bool allowed_scheme = std::ranges::any_of(kPrefixes, [url](std::string_view prefix) {
    return url.size() > prefix.size() && starts_with_nocase(url, prefix);
  });
  if (!allowed_scheme || has_control_space_or_invisible(url)) return false;
  return !(starts_with_nocase(url, "mailto:") && mailto_attaches(url));
}

}  // namespace talko
