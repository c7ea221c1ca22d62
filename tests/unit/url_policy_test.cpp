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
      {"mailto:a@b.c?subject=insert", true},
      {"mailto:a@b.c?subject=attach%3D/etc/passwd", true},  // a subject, not a parameter
      {"https://talko.ru/?attach=1", true},                 // only mail programs attach
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(is_openable_url(url), openable) << url;
}

}  // namespace
}  // namespace talko
