#pragma once

#include <memory>
#include <string>

#include "service/http_transport.hpp"

namespace talko {

struct CurlTransportSettings {
  std::string extra_ca_pem;  // trusted beside the embedded bundle (the command line's --ca-file)
};

// HTTPS through libcurl with the CA bundle embedded at build time.
std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings = {});

}  // namespace talko
