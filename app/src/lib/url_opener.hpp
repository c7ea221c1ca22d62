#pragma once

#include <string>

namespace talko {

// Opens an address with the desktop's default handler. Called on the main thread; it must not
// block on the handler. Failures are the opener's own business: callers ignore them.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;
};

}  // namespace talko
