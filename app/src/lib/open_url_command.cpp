#include "lib/commands.hpp"
#include "lib/url_opener.hpp"
#include "lib/url_policy.hpp"

namespace talko {

CommandResult open_url(UrlOpener& urls, const std::string& url) {
  // The page may carry text from the service; anything but a web, mail or phone address could
  // start a local program through the default handler, so it is dropped without a word.
  if (is_openable_url(url)) urls.open(url);
  return nullptr;
}

}  // namespace talko
