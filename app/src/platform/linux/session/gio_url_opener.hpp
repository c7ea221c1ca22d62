#pragma once

#include "lib/url_opener.hpp"

namespace talko {

// Opens addresses with the desktop's default handler through GIO, without naming an application.
class GioUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override;
};

}  // namespace talko
