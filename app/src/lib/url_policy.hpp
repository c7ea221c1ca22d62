#pragma once

#include <string_view>

namespace talko {

// True for the addresses the app hands to the desktop's default handler: http:, https:,
// mailto: and tel: (scheme compared without regard to case), with something after the scheme,
// and nothing a handler could read as a second address or a hidden instruction: no control
// character or whitespace anywhere (ASCII, C1, or Unicode spaces and line separators), no
// character drawn as nothing (formatting characters such as bidirectional controls, and every
// default-ignorable code point: zero-width characters, fillers, variation selectors), and no
// mailto: parameter that puts a local file into the mail ("attach", "attachment", "x-attach",
// "insert", however often percent-encoded, and whether the query is decoded before or after it
// is split).
//
// The one policy for every address the app opens: the open_url command, the page's link clicks
// and the window's navigation all go through open_url (lib/commands.hpp).
bool is_openable_url(std::string_view url);

}  // namespace talko
