#pragma once

#include <string>
#include <string_view>

namespace talko {

// A notification body as the server is to receive it. A server that advertises "body-markup"
// reads the body as a small XML-like markup, so every text is escaped for it: the bodies carry
// the client's failure texts, whose URL the service chose after a redirect ("<b>", "&amp;"
// would be drawn as bold text or an ampersand, or break the body). A server without it shows
// the text as it is.
std::string notification_body(std::string_view text, bool server_reads_markup);

}  // namespace talko
