#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/url_opener.hpp"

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
class GioUrlOpener final : public UrlOpener {
 public:
  explicit GioUrlOpener(std::vector<LaunchVariable> launch_environment = {})
      : launch_environment_(std::move(launch_environment)) {}
  void open(const std::string& url) override;

 private:
  std::vector<LaunchVariable> launch_environment_;
};

}  // namespace talko
