#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/url_opener.hpp"
#include "platform/linux/session/desktop_notifier.hpp"

namespace talko {

// An environment variable as a program the app starts for the user is to see it: with this
// value, or unset when there is none.
struct LaunchVariable {
  std::string name;
  std::optional<std::string> value;
};

// Opens addresses with the desktop's default handler through GIO, without naming an application.
// `launch_environment`: variables set for the app's own processes that the handler gets back as
// they were.
//
// A link that does not open is told in words, on standard error and as a desktop notification:
// no handler for the address, or a handler that ended with a failure right after it was started
// (a browser refusing to run as root ends that way, and nothing else would show). Main thread,
// for the whole process: the handler's end is seen through the default main context, so where no
// main loop runs (talko bridge) only a missing handler is told.
class GioUrlOpener final : public UrlOpener {
 public:
  explicit GioUrlOpener(std::vector<LaunchVariable> launch_environment = {})
      : launch_environment_(std::move(launch_environment)) {}
  void open(const std::string& url) override;

  // The words for a link that did not open, as the user gets them.
  void tell(const std::string& text);

 private:
  std::vector<LaunchVariable> launch_environment_;
  DesktopNotifier notifier_;
};

}  // namespace talko
