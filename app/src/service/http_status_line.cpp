/*
 * Consumes the line from the front, ending first, then version, code and reason, so each check
 * sees only what is left.
 */
#include "service/http_status_line.hpp"

namespace talko {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// HTAB, SP, VCHAR and bytes from 0x80 up (obs-text), as the reason phrase may hold.
bool reason_allowed(std::string_view reason) {
  for (const char ch : reason) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be refused without
    // this cast.
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b == 0x7F)) return false;
  }
  return true;
}

}  // namespace

std::optional<int> parse_status_line(std::string_view line) {
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/1.") && line.size() > 7 && is_digit(line[7])) {
    line.remove_prefix(8);
  } else if (line.starts_with("HTTP/2")) {
    // "HTTP/2.0 200" leaves ".0 200", which fails the space test below.
    line.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  if (line.size() < 4 || line[0] != ' ' || !is_digit(line[1]) || !is_digit(line[2]) || !is_digit(line[3]) ||
      line[1] == '0') {
    return std::nullopt;
  }
  const int code = (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  line.remove_prefix(4);
  // "2000" stops here, as its fourth digit is no space.
  if (!line.empty() && (line[0] != ' ' || !reason_allowed(line.substr(1)))) return std::nullopt;
  return code;
}

}  // namespace talko
