/*
 * Appends each URL to a public list and opens nothing; the list has no lock.
 */
#pragma once

#include <string>
#include <vector>

#include "lib/url_opener.hpp"

namespace talko::testing {

class RecordingUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

}  // namespace talko::testing
