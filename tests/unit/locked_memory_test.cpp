// What is kept out of swap: the session token whatever the limit, a meeting's file as far as the
// process's locked-memory limit allows, and everything given back when it is dropped, the
// token's pages wiped first.
#include "util/locked_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fakes/fake_http_transport.hpp"
#include "lib/commands.hpp"
#include "recording/wav.hpp"
#include "util/secret_text.hpp"

namespace talko {
namespace {

// Lowers the soft RLIMIT_MEMLOCK for one test and puts it back.
class MemlockLimit {
 public:
  explicit MemlockLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_MEMLOCK, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_MEMLOCK, &lowered), 0);
  }
  ~MemlockLimit() { ::setrlimit(RLIMIT_MEMLOCK, &saved_); }

 private:
  rlimit saved_{};
};

bool mapped(const void* p) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char in_core = 0;
  return ::mincore(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1)), 1, &in_core) ==
             0 ||
         errno != ENOMEM;
}

TEST(LockedMemory, AMeetingIsLockedAsFarAsTheLimitAllowsAndTheTokenAlways) {
  ASSERT_EQ(locked_bytes(), 0u);
  const std::size_t limit = std::size_t{512} << 10;
  MemlockLimit lowered(limit);
  {
    auto wav = Wav::create();
    ASSERT_TRUE(wav.has_value());
    // Ten seconds of sound, 960 000 bytes: more than the limit leaves for a meeting.
    ASSERT_TRUE(wav->reserve(480'000));
    for (auto& s : wav->samples().first(480'000)) s = 1;
    const std::size_t meeting = locked_bytes();
    EXPECT_GT(meeting, limit / 2) << "the meeting's pages were not locked";
    EXPECT_LE(meeting, limit - kSecretReserve) << "the meeting took the token's room";

    // The token finds its room all the same, and the meeting is whole.
    const SecretText token(std::string(200, 't'));
    EXPECT_GT(locked_bytes(), meeting) << "the token was not locked";
    wav->finish(480'000);
    EXPECT_EQ(wav->bytes().size(), 44u + 960'000u);
  }
  EXPECT_EQ(locked_bytes(), 0u) << "dropped memory was not given back";
}

TEST(LockedMemory, SecretTextIsWipedAndGivenBackWhenItGoes) {
  SecretText token("an opaque session token");
  SecretText copy = token;
  EXPECT_EQ(copy, "an opaque session token");
  EXPECT_NE(copy.view().data(), token.view().data()) << "a copy shares the original's pages";
  const char* held = token.view().data();
  SecretText moved = std::move(token);
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(moved.view().data(), held);
  moved = "a new one";
  EXPECT_EQ(moved, "a new one");
  EXPECT_FALSE(mapped(held)) << "the replaced token's pages are still there";
  const char* new_one = moved.view().data();
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(mapped(new_one)) << "the cleared token's pages are still there";
  copy = SecretText();
  EXPECT_EQ(locked_bytes(), 0u);

  // A string that carried a secret is wiped to its capacity, past its current end too.
  std::string passing(100, 'x');
  passing.resize(10);
  const char* chars = passing.data();
  const std::size_t capacity = passing.capacity();
  zero_string(passing);
  EXPECT_TRUE(passing.empty());
  EXPECT_EQ(passing.data(), chars);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(chars[i], '\0') << i;
}

TEST(LockedMemory, TheSessionTokenIsLockedWhileHeldAndGoneAtLogout) {
  AppState state;
  testing::FakeHttpTransport http;
  http.answer = HttpAnswer{200, R"({"token":"tok-1"})"};
  ASSERT_EQ(login(state, http, "https://svc.test/api", "me@x.ru", "pw"), CommandResult(nullptr));
  EXPECT_GT(locked_bytes(), 0u);
  const char* held = state.token.lock()->view().data();
  ASSERT_EQ(logout(state), CommandResult(nullptr));
  EXPECT_EQ(locked_bytes(), 0u);
  EXPECT_FALSE(mapped(held)) << "logout left the token's pages in place";
}

}  // namespace
}  // namespace talko
