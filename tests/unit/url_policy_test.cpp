// Which addresses the app hands to the desktop's default handler (open_url, link clicks, the
// tray). A handler that is given "http://x\nfile:///etc/passwd" may act on the second line, and a
// mail program given mailto:…?attach=… sends a local file.
#include "lib/url_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talko {
namespace {

TEST(UrlPolicy, OpensOnlyPlainWebMailAndPhoneAddresses) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      // the four schemes, any case, with something after the scheme
      {"https://talko.ru/app", true},
      {"HTTP://example.org/a?b=c&d=%20e#f", true},
      {"mailto:team@talko.ru?subject=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82&body=hi", true},
      {"tel:+79990000000", true},
      {"https://пример.рф/путь", true},  // UTF-8 letters are not whitespace
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      // control characters and whitespace anywhere, ASCII and Unicode
      {"http://x\nfile:///etc/passwd", false},
      {"http://x\rfile:///etc/passwd", false},
      {"https://talko.ru/\tapp", false},
      {"https://talko.ru/a b", false},
      {" https://talko.ru", false},
      {"https://talko.ru/ ", false},
      {"https://talko.ru/\x7f", false},
      {"https://talko.ru/"s + '\0' + "x", false},
      {"https://talko.ru/\xc2\x85x", false},      // U+0085 next line
      {"https://talko.ru/\xc2\xa0x", false},      // U+00A0 no-break space
      {"https://talko.ru/\xe2\x80\xa8x", false},  // U+2028 line separator
      {"https://talko.ru/\xe3\x80\x80x", false},  // U+3000 ideographic space
      {"https://talko.ru/%0Afile", true},         // escaped: the handler gets no line break
      // invisible formatting: bidirectional controls and zero-width characters
      {"https://talko.ru/\xe2\x80\xaegpj.exe", false},  // U+202E right-to-left override
      {"https://talko.ru/\xe2\x80\x8ex", false},        // U+200E left-to-right mark
      {"https://talko.ru/\xe2\x81\xa6x", false},        // U+2066 left-to-right isolate
      {"https://talko.ru/\xe1\xa0\x8ex", false},        // U+180E Mongolian vowel separator
      {"https://talko.ru/\xe2\x81\xa0x", false},        // U+2060 word joiner
      {"https://talko.ru/\xe2\x80\x8bx", false},        // U+200B zero-width space
      {"https://talko.ru/\xc2\xadx", false},            // U+00AD soft hyphen
      {"https://talko.ru/\xf3\xa0\x80\x81x", false},    // U+E0001 language tag
      {"https://talko.ru/%E2%80%AEx", true},            // escaped: shown and opened as escaped
      // drawn as nothing, though not formatting: Hangul fillers, joiners, selectors, blank Braille
      {"https://talko.ru/\xcd\x8fx", false},      // U+034F combining grapheme joiner
      {"https://talko.ru/\xe1\x85\x9fx", false},  // U+115F Hangul choseong filler
      {"https://talko.ru/\xe3\x85\xa4x", false},  // U+3164 Hangul filler
      {"https://talko.ru/\xef\xbe\xa0x", false},  // U+FFA0 halfwidth Hangul filler
      {"https://talko.ru/\xef\xb8\x8fx", false},  // U+FE0F variation selector 16
      {"https://talko.ru/\xe2\xa0\x80x", false},  // U+2800 Braille pattern blank
      {"https://talko.ru/\xe2\xa0\x81x", true},   // U+2801 Braille pattern dots-1: visible
      {"https://talko.ru/\xe3\x85\xa3x", true},   // U+3163 Hangul letter i: visible
      // mailto that attaches a file, however the parameter is spelled
      {"mailto:a@b.c?attach=/etc/passwd", false},
      {"mailto:a@b.c?subject=x&attach=file:///home/u/.ssh/id_rsa", false},
      {"MAILTO:a@b.c?ATTACHMENT=~/.netrc", false},
      {"mailto:a@b.c?body=x;attach=/etc/shadow", false},
      {"mailto:a@b.c?%61ttach=/etc/passwd", false},
      {"mailto:a@b.c?%41%54%54%41%43%48=/etc/passwd", false},
      {"mailto:a@b.c?x-attach=/etc/passwd", false},
      {"mailto:a@b.c?subject=x&X-Attach=/etc/passwd", false},
      {"mailto:a@b.c?insert=/home/u/.ssh/id_rsa", false},
      {"mailto:a@b.c?body=x;%69nsert=/etc/shadow", false},
      {"mailto:a@b.c?%2561ttach=/etc/passwd", false},          // decoded twice
      {"mailto:a@b.c?%252561ttach=/etc/passwd", false},        // three times
      {"mailto:a@b.c?attach%3d/etc/passwd", false},            // "=" decoded before the split
      {"mailto:a@b.c?subject=x%26attach=/etc/passwd", false},  // "&" decoded before the split
      {"mailto:a@b.c?%20attach%20=/etc/passwd", false},        // blanks around the name
      {"mailto:a@b.c?%25252525252525252561ttach=x", false},    // decoding that never settles
      {"mailto:a@b.c?subject=100%25", true},
      {"mailto:a@b.c?subject=insert", true},
      {"mailto:a@b.c?subject=attach%3D/etc/passwd", true},  // a subject, not a parameter
      {"https://talko.ru/?attach=1", true},                 // only mail programs attach
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(is_openable_url(url), openable) << url;
}

TEST(UrlPolicy, RefusesEveryCodePointDrawnAsNothing) {
  // Default_Ignorable_Code_Point as DerivedCoreProperties.txt (Unicode 15.0) lists it.
  const char* derived_core_properties[] = {
      "00AD          ; Default_Ignorable_Code_Point # Cf       SOFT HYPHEN",
      "034F          ; Default_Ignorable_Code_Point # Mn       COMBINING GRAPHEME JOINER",
      "061C          ; Default_Ignorable_Code_Point # Cf       ARABIC LETTER MARK",
      "115F..1160    ; Default_Ignorable_Code_Point # Lo   [2] HANGUL CHOSEONG FILLER..HANGUL JUNGSEONG "
      "FILLER",
      "17B4..17B5    ; Default_Ignorable_Code_Point # Mn   [2] KHMER VOWEL INHERENT AQ..KHMER VOWEL INHERENT "
      "AA",
      "180B..180D    ; Default_Ignorable_Code_Point # Mn   [3] MONGOLIAN FREE VARIATION SELECTOR ONE..THREE",
      "180E          ; Default_Ignorable_Code_Point # Cf       MONGOLIAN VOWEL SEPARATOR",
      "180F          ; Default_Ignorable_Code_Point # Mn       MONGOLIAN FREE VARIATION SELECTOR FOUR",
      "200B..200F    ; Default_Ignorable_Code_Point # Cf   [5] ZERO WIDTH SPACE..RIGHT-TO-LEFT MARK",
      "202A..202E    ; Default_Ignorable_Code_Point # Cf   [5] LEFT-TO-RIGHT EMBEDDING..RIGHT-TO-LEFT "
      "OVERRIDE",
      "2060..2064    ; Default_Ignorable_Code_Point # Cf   [5] WORD JOINER..INVISIBLE PLUS",
      "2065          ; Default_Ignorable_Code_Point # Cn       <reserved-2065>",
      "2066..206F    ; Default_Ignorable_Code_Point # Cf  [10] LEFT-TO-RIGHT ISOLATE..NOMINAL DIGIT SHAPES",
      "3164          ; Default_Ignorable_Code_Point # Lo       HANGUL FILLER",
      "FE00..FE0F    ; Default_Ignorable_Code_Point # Mn  [16] VARIATION SELECTOR-1..VARIATION SELECTOR-16",
      "FEFF          ; Default_Ignorable_Code_Point # Cf       ZERO WIDTH NO-BREAK SPACE",
      "FFA0          ; Default_Ignorable_Code_Point # Lo       HALFWIDTH HANGUL FILLER",
      "FFF0..FFF8    ; Default_Ignorable_Code_Point # Cn   [9] <reserved-FFF0>..<reserved-FFF8>",
      "1BCA0..1BCA3  ; Default_Ignorable_Code_Point # Cf   [4] SHORTHAND FORMAT LETTER OVERLAP..STEP",
      "1D173..1D17A  ; Default_Ignorable_Code_Point # Cf   [8] MUSICAL SYMBOL BEGIN BEAM..END PHRASE",
      "E0000         ; Default_Ignorable_Code_Point # Cn       <reserved-E0000>",
      "E0001         ; Default_Ignorable_Code_Point # Cf       LANGUAGE TAG",
      "E0002..E001F  ; Default_Ignorable_Code_Point # Cn  [30] <reserved-E0002>..<reserved-E001F>",
      "E0020..E007F  ; Default_Ignorable_Code_Point # Cf  [96] TAG SPACE..CANCEL TAG",
      "E0080..E00FF  ; Default_Ignorable_Code_Point # Cn [128] <reserved-E0080>..<reserved-E00FF>",
      "E0100..E01EF  ; Default_Ignorable_Code_Point # Mn [240] VARIATION SELECTOR-17..VARIATION SELECTOR-256",
      "E01F0..E0FFF  ; Default_Ignorable_Code_Point # Cn [3600] <reserved-E01F0>..<reserved-E0FFF>",
  };
  auto utf8 = [](char32_t cp) {
    std::string out;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
  };
  std::size_t refused = 0;
  for (const std::string line : derived_core_properties) {
    const auto dots = line.find("..");
    const auto first =
        static_cast<char32_t>(std::stoul(line.substr(0, line.find_first_of(". ")), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16));
    for (char32_t cp = first; cp <= last; ++cp) {
      const std::string url = "https://talko.ru/a" + utf8(cp) + "b";
      EXPECT_FALSE(is_openable_url(url)) << std::hex << "U+" << static_cast<unsigned>(cp);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 4174u) << "the list above was not read whole";
  // Their visible neighbours pass.
  for (char32_t cp : {0x00AC, 0x0350, 0x115E, 0x1161, 0x3163, 0x3165, 0xFE10, 0xFF9F, 0xFFA1, 0x2801}) {
    EXPECT_TRUE(is_openable_url("https://talko.ru/a" + utf8(cp) + "b"))
        << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace talko
