#pragma once

#include <ostream>
#include <string>

namespace talko {

// Why a login or an upload did not succeed, with what the user's text needs. The service
// client says what failed; the commands turn it into the user's words.
struct ServiceFailure {
  enum class Kind {
    kNoConnection,       // login: no answer; detail is the HTTPS client's description
    kWrongCredentials,   // login: an answer without a token
    kUndecodableAnswer,  // login: a body that is not the JSON it must be
    kUploadFailed,       // upload: not sent or no answer; detail is the HTTPS client's description
    kSessionExpired,     // upload: 401
    kServiceError,       // upload: any other status outside 200..299, in `status`
  };
  Kind kind;
  std::string detail;
  int status = 0;

  friend bool operator==(const ServiceFailure&, const ServiceFailure&) = default;
  // For diagnostics and test output (never the user's text).
  friend std::ostream& operator<<(std::ostream& os, const ServiceFailure& failure) {
    return os << "ServiceFailure{" << static_cast<int>(failure.kind) << ", \"" << failure.detail << "\", "
              << failure.status << "}";
  }
};

}  // namespace talko
