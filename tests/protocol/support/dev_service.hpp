#pragma once

#include <sys/types.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talko::testing {

// One request as the local service received it on the wire.
struct WireRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;                                          // the first 8 MiB
  long long body_length = 0;
  std::string body_sha256;  // of the whole body
  std::string tls_version;
  std::string alpn;
  int client_port = 0;  // the client side of the connection it came on

  // Every value of the header (names compared without case).
  std::vector<std::string> header(std::string_view name) const;
};

struct DevServiceOptions {
  std::string cert_dir;  // empty: the build's development CA directory
  bool control = true;
};

// The local Talko-compatible service, started as a child process on a free port of 127.0.0.1
// with a private data directory, and stopped (directory removed) when this object goes.
class DevService {
 public:
  static std::expected<DevService, std::string> start(DevServiceOptions options = {});
  DevService(DevService&& other) noexcept;
  DevService& operator=(DevService&&) = delete;
  ~DevService();

  int port() const { return port_; }
  std::string base(std::string_view host = "localhost") const;  // https://host:port
  std::string api_base() const { return base() + "/api"; }
  const std::string& demo_email() const { return demo_email_; }
  const std::string& demo_password() const { return demo_password_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& ca_file() const { return ca_file_; }

  // Queues scripted answers: one object or an array of them (see the service's description).
  void script(const nlohmann::json& answers);
  // Every request received so far, oldest first.
  std::vector<WireRequest> requests();

  // A GET or POST through plain libcurl trusting this service's CA: status and body.
  std::pair<long, std::string> call(const std::string& method, const std::string& path,
                                    const std::string& body = {});

 private:
  DevService() = default;

  pid_t pid_ = -1;
  int port_ = 0;
  std::string demo_email_, demo_password_, data_dir_, ca_file_;
  std::string control_token_;  // sent with every call(); the service checks it on /_control/
};

// The build's development CA directory (the one embedded in dev builds).
std::string dev_cert_dir();
// Makes a fresh CA and localhost certificate in a new temporary directory.
std::expected<std::string, std::string> make_other_ca();
// Runs a command through /bin/sh and answers its exit status.
int run_shell(const std::string& command);

}  // namespace talko::testing
