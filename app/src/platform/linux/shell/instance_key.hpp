#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talko {

// A secret that every Talko of one desktop session shares: 32 random bytes in a file that only
// the user can read ($XDG_RUNTIME_DIR/ru.talko.desktop.instance-key, mode 0600, in the session's
// own 0700 directory, gone when the session ends). With it one Talko proves to another that it
// is Talko, a launch to the running app that it came through the app's own launcher, each by
// answering a fresh challenge, so an answer seen on the bus cannot be used again.
//
// Any thread; a value.
class InstanceKey {
 public:
  using Nonce = std::array<std::uint8_t, 16>;

  // The session's key, made by the first Talko that needs it. None without a runtime directory
  // or when the file there is not one only this user can read (it is then left as it is).
  static std::optional<InstanceKey> of_session();
  // The same from a file of the caller's choosing, for tests.
  static std::optional<InstanceKey> from_file(const std::string& path);

  static Nonce fresh_nonce();

  // What a party in `role` ("primary", "launcher") answers to the challenge: an HMAC-SHA256 of
  // the role and both nonces, in hex.
  std::string answer(std::string_view role, const Nonce& theirs, const Nonce& ours) const;
  // Whether `given` is that answer (compared in constant time).
  bool is_answer(std::string_view given, std::string_view role, const Nonce& theirs, const Nonce& ours) const;

 private:
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace talko
