#pragma once

#include <optional>
#include <string_view>

namespace talko {

// The status code of an HTTP status line as a server must write it: "HTTP/1." and one digit, or
// "HTTP/2" (letters as given), one space, three digits from 100 up, then a space and a reason
// phrase of visible characters, spaces and tabs (the space and the phrase may be left out).
// The line ending ("\r\n" or "\n") may be present. Anything else is none: such a line is no
// answer at all, whatever a lenient client would make of it, so a meeting is never reported as
// sent on a guess.
std::optional<int> parse_status_line(std::string_view line);

}  // namespace talko
