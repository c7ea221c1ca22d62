#include "platform/linux/curl_transport.hpp"

namespace talko {

// Placeholder until the HTTPS client lands.
std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings) { return std::make_unique<HttpTransport>(); }

}  // namespace talko
