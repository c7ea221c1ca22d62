// Sending unsent meetings again by themselves: which failures call for it, the backoff, the
// schedule each meeting keeps (on times the test sets), and the resender's thread against a fake
// network monitor and a fake service (on the real clock, as the user waits for it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"
#include "lib/resend_policy.hpp"
#include "lib/unsent_resender.hpp"
#include "service/client_failure.hpp"
#include "support/eventually.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using Clock = UnsentMeetings::Clock;

TEST(ResendPolicy, NetworkFailuresGoAgainTheServiceRefusalsNeverAnExpiredSessionAfterLogin) {
  using Kind = ServiceFailure::Kind;
  // Upload failures carry no HTTP status, so only their text tells a lost connection or a timeout
  // (try again) from a cancelled or unbuildable request (never). With kServiceError the status
  // decides: the 5xx codes, 408 and 429 go again, the other 4xx codes do not.
  const struct {
    ServiceFailure failure;
    ResendWhen expected;
  } cases[] = {
      {{Kind::kUploadFailed, send_error("https://t/api/meetings")}, ResendWhen::kNetwork},
      {{Kind::kUploadFailed, timeout_error("https://t/api/meetings")}, ResendWhen::kNetwork},
      {{Kind::kUploadFailed, cancelled_error("https://t/api/meetings")}, ResendWhen::kNever},
      {{Kind::kUploadFailed, std::string(kBuilderError)}, ResendWhen::kNever},
      {{Kind::kSessionExpired, "", 401}, ResendWhen::kNextLogin},
      {{Kind::kServiceError, "", 500}, ResendWhen::kNetwork},
      {{Kind::kServiceError, "", 503}, ResendWhen::kNetwork},
      {{Kind::kServiceError, "", 408}, ResendWhen::kNetwork},
      {{Kind::kServiceError, "", 429}, ResendWhen::kNetwork},
      {{Kind::kServiceError, "", 400}, ResendWhen::kNever},
      {{Kind::kServiceError, "", 403}, ResendWhen::kNever},
      {{Kind::kServiceError, "", 404}, ResendWhen::kNever},
      {{Kind::kServiceError, "", 413}, ResendWhen::kNever},
      {{Kind::kServiceError, "", 422}, ResendWhen::kNever},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resend_when(c.failure), c.expected) << c.failure.detail << " " << c.failure.status;
}

TEST(ResendPolicy, BackoffStartsAtHalfAMinuteDoublesAndStopsAtAQuarterHour) {
  // The jitter runs from 0 to 1, with 0.5 as the middle. It moves the wait by up to a tenth either
  // way, so 30 s becomes 27 s at 0 and just under 33 s near 1.
  const auto s = [](int failures, double jitter) { return ResendBackoff::after(failures, jitter); };
  EXPECT_EQ(s(1, 0.0), 27s);
  EXPECT_EQ(s(1, 0.5), 30s);
  EXPECT_LT(s(1, 0.9999), 33s);
  EXPECT_EQ(s(2, 0.5), 60s);
  EXPECT_EQ(s(3, 0.5), 120s);
  // 30 s doubled four times: 30 * 16 = 480.
  EXPECT_EQ(s(5, 0.5), 480s);
  // At the cap the jitter only shortens the wait, however many failures came before.
  for (int failures : {6, 7, 30, 1000}) {
    // The sixth failure would give 30 * 32 = 960 s, already past the cap of 900 s. 1000 failures
    // check that the doubling does not overflow.
    EXPECT_LE(s(failures, 0.9999), 15min) << failures;
    // A tenth off 900 s is 810 s, which is still above this bound of 780 s.
    EXPECT_GE(s(failures, 0.0), 13min) << failures;
  }
}

class ResendScheduleTest : public ::testing::Test {
 protected:
  // Stores a 0.6 s meeting that failed at t0 and returns its id; its first backoff counts from t0.
  std::uint64_t keep(ResendWhen when, std::string account = "a@t") {
    auto wav = testing::short_wav(0.6);
    return state.unsent.keep(std::move(wav), "Ошибка загрузки: x", std::move(account), when, t0);
  }
  std::vector<std::uint64_t> due(Clock::duration after, std::string_view account = "a@t") {
    return state.unsent.due(account, t0 + after);
  }
  // A send of meeting `id` at t0 + at that fails again with `when`.
  void fail_again(std::uint64_t id, Clock::duration at, ResendWhen when) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(state.unsent.begin_sending(id, "a@t"));
    // The new `when` replaces the old one, and the next backoff counts from t0 + at, not from the
    // first failure.
    state.unsent.end_sending(id, "Ошибка загрузки: x", when, t0 + at);
  }

  AppState state;
  // A fixed point, so the schedule tests neither sleep nor depend on the time they run at.
  const Clock::time_point t0 = Clock::time_point(100h);
};

TEST_F(ResendScheduleTest, AMeetingWaitingForTheNetworkComesDueAfterItsBackoffAndLongerAfterEachFailure) {
  const auto id = keep(ResendWhen::kNetwork);
  // The jitter is not under the test's control, so the checks sit just outside its range: 26 s and
  // 34 s around 27 to 33 s.
  EXPECT_TRUE(due(26s).empty());
  EXPECT_EQ(due(34s), std::vector{id});
  fail_again(id, 34s, ResendWhen::kNetwork);
  // The second wait is 54 to 66 s, counted from the failure at 34 s.
  EXPECT_TRUE(due(34s + 53s).empty());
  EXPECT_EQ(due(34s + 67s), std::vector{id});
  // Not due while it is being sent, nor to another account.
  EXPECT_TRUE(due(1h, "b@t").empty());
  ASSERT_TRUE(state.unsent.begin_sending(id, "a@t"));
  EXPECT_TRUE(due(1h).empty());
  // With the only meeting being sent there is no next time to wake up for.
  EXPECT_FALSE(state.unsent.next_due("a@t"));
}

TEST_F(ResendScheduleTest, ANetworkChangeMakesItDueAtOnceAndARefusalNeverComesDue) {
  const auto waiting = keep(ResendWhen::kNetwork);
  const auto refused = keep(ResendWhen::kNever);
  state.unsent.network_back(t0 + 5s);
  // Five seconds is well before the backoff of at least 27 s, so only the network change can have
  // made it due. Comparing the whole list also shows that the refused meeting is not in it.
  EXPECT_EQ(due(5s), std::vector{waiting});
  fail_again(waiting, 6s, ResendWhen::kNever);  // the service refused it this time
  EXPECT_TRUE(due(24h).empty());
  EXPECT_FALSE(state.unsent.next_due("a@t"));
  (void)refused;
}

TEST_F(ResendScheduleTest, AnExpiredSessionWaitsForItsOwnAccountsNextLogin) {
  const auto id = keep(ResendWhen::kNextLogin);
  // A network change must not wake this meeting: with the expired session it would only be refused
  // again.
  state.unsent.network_back(t0 + 1s);
  EXPECT_TRUE(due(24h).empty());
  state.unsent.logged_in("b@t", t0 + 2s);
  EXPECT_TRUE(due(24h).empty());
  state.unsent.logged_in("a@t", t0 + 3s);
  // Due at the very moment of the login, with no backoff added.
  EXPECT_EQ(due(3s), std::vector{id});
}

// The resender's thread on the real clock, a fake monitor and a fake service that stores what
// it gets.
class FakeNetworkMonitor final : public NetworkMonitor {
 public:
  State state() const override { return {available.load(), metered.load()}; }
  void watch(std::function<void()> on_change) override { on_change_ = std::move(on_change); }
  // Stores the new state before the callback, so that whoever is told already reads it. The
  // callback runs on the caller's thread, even if the value did not change. Call it only after
  // watch(), as an empty std::function throws.
  void flip(bool now_available) {
    available = now_available;
    on_change_();
  }
  // Atomic because the test changes these while the resender's thread may be reading them.
  std::atomic<bool> available{false};
  std::atomic<bool> metered{false};

 private:
  std::function<void()> on_change_;
};

class ResenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts each attempt before choosing the answer, so `sends` includes failed ones too.
    http.on_send = [this](const HttpRequest&) -> HttpOutcome {
      ++sends;
      if (service_up) return HttpAnswer{201, R"({"id":"m-1"})"};
      return std::unexpected(send_error("https://t/api/meetings"));
    };
    *state.token.lock() = "tok";
    *state.account.lock() = "a@t";
  }
  void keep_one_waiting() {
    state.unsent.keep(testing::short_wav(0.6), "Ошибка загрузки: x", "a@t", ResendWhen::kNetwork);
  }

  // Each test makes its resender as a local, so it is destroyed before these members, which its
  // thread and callback use.
  AppState state;
  FakeNetworkMonitor network;
  testing::FakeHttpTransport http;
  std::atomic<int> sends{0};
  std::atomic<bool> service_up{true};
  std::atomic<int> told{0};
};

TEST_F(ResenderTest, AWaitingMeetingGoesWithinSecondsOfTheNetworkComingBackAndIsTold) {
  keep_one_waiting();  // its backoff says half a minute
  UnsentResender resender(state, http, "https://t/api", network, [this] { ++told; });
  std::this_thread::sleep_for(300ms);
  // The network is down and the backoff has not passed, so nothing may have gone yet.
  EXPECT_EQ(sends, 0);
  const auto flipped = std::chrono::steady_clock::now();
  network.flip(true);
  // Five seconds is far short of the 27 s backoff, so a send within it must come from the network
  // change.
  ASSERT_TRUE(testing::eventually([&] { return state.unsent.empty(); }, 5s));
  const auto took = std::chrono::steady_clock::now() - flipped;
  EXPECT_GE(took, 1900ms) << "a burst of changes settles first";
  EXPECT_LT(took, 5s);
  EXPECT_EQ(sends, 1);
  // Waits, because the list can be empty a moment before the callback runs.
  EXPECT_TRUE(testing::eventually([&] { return told == 1; }, 1s));
}

TEST_F(ResenderTest, NothingGoesByItselfOnAMeteredNetworkLoggedOutOrWhenTheNetworkGoes) {
  keep_one_waiting();
  UnsentResender resender(state, http, "https://t/api", network);
  network.flip(false);  // gone: nothing comes due for it
  // Longer than the roughly 2 s in which changes settle, so a wrongly started send would show up
  // by now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(sends, 0) << "no network";
  // Set before flip(), so that the change is announced with the network already metered.
  network.metered = true;
  network.flip(true);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(sends, 0) << "metered";
  EXPECT_EQ(unsent_meetings(state).value()[0]["line"], "сеть лимитная — отправьте, когда захотите");
  *state.token.lock() = "";
  network.metered = false;
  // Now only the missing token holds the meeting back. The three waits add up to 7.5 s, so its
  // first backoff is not what makes it due.
  network.flip(true);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(sends, 0) << "logged out";
  EXPECT_EQ(state.unsent.size(), 1u);
  // Back in, it goes: it was due all along.
  *state.token.lock() = "tok";
  state.unsent.logged_in("a@t", Clock::now());
  EXPECT_TRUE(testing::eventually([&] { return state.unsent.empty(); }, 2s));
}

}  // namespace
}  // namespace talko
