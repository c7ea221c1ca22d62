#pragma once

#include <string>

#include "lib/url_opener.hpp"
#include "platform/linux/session/desktop_notifier.hpp"

namespace talko {

// Opens addresses with the desktop's default handler through GIO, without naming an application.
//
// A link that does not open is told in words, on standard error and as a desktop notification:
// no handler for the address, or a handler that ended with a failure right after it was started
// (a browser refusing to run as root ends that way, and nothing else would show). Main thread,
// for the whole process: the handler's end is seen through the default main context, so where no
// main loop runs (talko bridge) only a missing handler is told.
class GioUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override;

  // The words for a link that did not open, as the user gets them.
  void tell(const std::string& text);

 private:
  DesktopNotifier notifier_;
};

}  // namespace talko
