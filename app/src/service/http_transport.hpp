#pragma once

namespace talko {

// Sends one HTTPS request and returns the status and body, or a client failure.
// (Shape filled in with the service client.)
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
};

}  // namespace talko
