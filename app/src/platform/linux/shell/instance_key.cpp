#include "platform/linux/shell/instance_key.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace talko {
namespace {

bool fill_random(std::uint8_t* out, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the key from an open file, which must be this user's own, readable by no one else, and
// hold exactly the key.
bool read_key(int fd, std::uint8_t* key, std::size_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(size)) {
    return false;
  }
  return ::pread(fd, key, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace

std::optional<InstanceKey> InstanceKey::of_session() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return from_file(std::string(runtime) + "/ru.talko.desktop.instance-key");
}

std::optional<InstanceKey> InstanceKey::from_file(const std::string& path) {
  InstanceKey made;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The first one: written whole under another name, then linked into place, so a Talko
    // starting at the same moment reads either nothing or the whole key, and one key wins.
    if (!fill_random(made.key_.data(), made.key_.size())) return std::nullopt;
    std::string tmp = path + ".XXXXXX";
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (out < 0) return std::nullopt;
    const bool written =
        ::write(out, made.key_.data(), made.key_.size()) == static_cast<ssize_t>(made.key_.size());
    ::close(out);
    // A link that fails found another Talko's key in place: that one is read below.
    [[maybe_unused]] const bool linked = written && ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
  }
  const bool read = read_key(fd, made.key_.data(), made.key_.size());
  ::close(fd);
  if (!read) return std::nullopt;
  return made;
}

InstanceKey::Nonce InstanceKey::fresh_nonce() {
  Nonce nonce{};
  if (!fill_random(nonce.data(), nonce.size())) {
    // getrandom does not fail once the system has booted; GLib's generator is a fallback.
    for (auto& b : nonce) b = static_cast<std::uint8_t>(g_random_int());
  }
  return nonce;
}

std::string InstanceKey::answer(std::string_view role, const Nonce& theirs, const Nonce& ours) const {
  std::string message(role);
  message.push_back('\0');
  message.append(reinterpret_cast<const char*>(theirs.data()), theirs.size());
  message.append(reinterpret_cast<const char*>(ours.data()), ours.size());
  char* hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256, key_.data(), key_.size(),
                                      reinterpret_cast<const guchar*>(message.data()), message.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

bool InstanceKey::is_answer(std::string_view given, std::string_view role, const Nonce& theirs,
                            const Nonce& ours) const {
  const std::string expected = answer(role, theirs, ours);
  if (given.size() != expected.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    differs |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return differs == 0;
}

}  // namespace talko
