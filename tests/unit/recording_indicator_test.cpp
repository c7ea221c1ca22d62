// What the desktop shows outside the page while recording: the tray's look and tooltip, and one
// notification for each source that turns into a problem while the window is not in front.
#include "lib/recording_indicator.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "lib/tray_menu.hpp"
#include "lib/user_texts.hpp"

namespace talko {
namespace {

// Both levels stay fixed at -30, so across a test only the time and the source states can cause a
// change. A source left out counts as kOk.
RecordingStatus live(double seconds, SourceState mic = SourceState::kOk,
                     SourceState system = SourceState::kOk) {
  return {seconds, {mic, -30.0}, {system, -30.0}};
}

// Keeps the order of the alerts, so comparing the result checks how many were raised and in what
// order, as well as their titles.
std::vector<std::string> summaries(const RecordingIndicator::Changes& c) {
  std::vector<std::string> out;
  for (const auto& a : c.alerts) out.push_back(a.summary);
  return out;
}

TEST(RecordingIndicator, TooltipCountsMinutesAndSeconds) {
  // Seconds are cut, not rounded: 59.999 still shows 00:59. 754.2 is 12 * 60 + 34, hence 12:34.
  // Minutes never roll over into hours (6000 s is 100:00), and a negative time shows as 00:00.
  const std::pair<double, const char*> cases[] = {
      {0.0, "Talko — идёт запись 00:00"},     {59.999, "Talko — идёт запись 00:59"},
      {60.0, "Talko — идёт запись 01:00"},    {754.2, "Talko — идёт запись 12:34"},
      {6000.0, "Talko — идёт запись 100:00"}, {-0.5, "Talko — идёт запись 00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(recording_tooltip(seconds), text) << seconds;
  EXPECT_EQ(recording_tooltip(754.2, true), "Talko — пауза 12:34");
}

TEST(RecordingIndicator, TrayFollowsTheRecordingAndTheTooltipChangesOncePerSecond) {
  RecordingIndicator ind;
  // An empty status means no recording. Each field of the answer is optional, and nullopt there
  // means "leave it as it is"; the first call still sets the tooltip, although the recording look
  // needs no change.
  auto idle = ind.observe(std::nullopt, true);
  EXPECT_EQ(idle.recording, std::nullopt) << "idle is how the tray starts";
  EXPECT_EQ(idle.tooltip, std::string(kTrayTooltip));

  auto started = ind.observe(live(0.1), true);
  EXPECT_EQ(started.recording, true);
  EXPECT_EQ(started.tooltip, "Talko — идёт запись 00:00");
  // Fed four times a second: the tooltip changes only when the shown second does.
  EXPECT_EQ(ind.observe(live(0.35), true).tooltip, std::nullopt);
  // 0.85 would round up to 1, but the shown second is still 0, so there is no new text.
  EXPECT_EQ(ind.observe(live(0.85), true).tooltip, std::nullopt);
  EXPECT_EQ(ind.observe(live(1.1), true).tooltip, "Talko — идёт запись 00:01");
  EXPECT_EQ(ind.observe(live(1.1), true).recording, std::nullopt);

  auto ended = ind.observe(std::nullopt, true);
  // false differs from nullopt: it is the one answer that switches the tray back from its
  // recording look.
  EXPECT_EQ(ended.recording, false);
  EXPECT_EQ(ended.tooltip, std::string(kTrayTooltip));
  EXPECT_TRUE(ended.alerts.empty());
}

TEST(RecordingIndicator, OneNotificationPerProblemWhileTheWindowIsNotFocused) {
  using S = SourceState;
  // `told` is what this one call must return, not a running total.
  struct Step {
    S mic, system;
    bool focused;
    std::vector<std::string> told;
  };
  // All rows go through one indicator, so each depends on those before it and their order matters.
  // Two sources failing in one call give two notifications, the microphone's first. In the last
  // row the microphone goes from one problem to another (kNone to kSilent), which counts as new,
  // while the system audio stays kLost and is not told again.
  const Step steps[] = {
      {S::kOk, S::kOk, false, {}},
      {S::kSilent, S::kOk, false, {"Микрофон не слышно"}},
      {S::kSilent, S::kOk, false, {}},  // still silent: not repeated
      {S::kOk, S::kOk, false, {}},      // recovery is not announced
      {S::kLost, S::kNone, false, {"Микрофон отключился", "Звук компьютера не записывается"}},
      {S::kOk, S::kOk, true, {}},
      {S::kNone, S::kLost, true, {}},   // the page is in front and shows it
      {S::kNone, S::kLost, false, {}},  // not told later either
      {S::kSilent, S::kLost, false, {"Микрофон не слышно"}},
  };
  RecordingIndicator ind;
  double t = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    EXPECT_EQ(summaries(ind.observe(live(t += 0.25, s.mic, s.system), s.focused)), s.told) << "step " << i;
  }

  // A new recording starts from fine sources: the same problem is told again.
  ind.observe(std::nullopt, false);
  // The previous recording ended with both sources in a problem; nothing of that may show up here.
  EXPECT_TRUE(ind.observe(live(0), false).alerts.empty());
  EXPECT_EQ(summaries(ind.observe(live(0.25, S::kSilent), false)),
            std::vector<std::string>{"Микрофон не слышно"});
}

// The notification and the page's line come from one row: the line starts with the
// notification's title, so the two never tell a state apart differently.
TEST(RecordingIndicator, ANotificationSaysWhatThePageSays) {
  using enum SourceState;
  // The system audio has one title for both kNone and kLost, while each microphone problem has its
  // own.
  const std::tuple<CaptureSource, SourceState, const char*> problems[] = {
      {CaptureSource::kMicrophone, kSilent, "Микрофон не слышно"},
      {CaptureSource::kMicrophone, kNone, "Микрофон не найден"},
      {CaptureSource::kMicrophone, kLost, "Микрофон отключился"},
      {CaptureSource::kSystemAudio, kNone, "Звук компьютера не записывается"},
      {CaptureSource::kSystemAudio, kLost, "Звук компьютера не записывается"},
  };
  for (const auto& [source, state, summary] : problems) {
    const auto alert = source_alert(source, state);
    // ASSERT rather than EXPECT, because the alert is dereferenced right after.
    ASSERT_TRUE(alert.has_value()) << summary;
    EXPECT_EQ(alert->summary, summary);
    EXPECT_FALSE(alert->body.empty()) << summary;
    // Only the beginning has to match: the page's line may go on after the title.
    EXPECT_TRUE(std::string_view(source_warning(source, state)->line).starts_with(summary)) << summary;
  }
  // A row added to kSourceWarnings without one here fails this line, so a new problem cannot go
  // untested.
  EXPECT_EQ(std::size(kSourceWarnings), std::size(problems)) << "each problem once";
  EXPECT_FALSE(source_alert(CaptureSource::kMicrophone, kOk));
  EXPECT_FALSE(source_alert(CaptureSource::kSystemAudio, kOk));
  EXPECT_FALSE(source_alert(CaptureSource::kSystemAudio, kSilent)) << "quiet system audio is normal";
}

// The default limits, as a build without settings has them.
constexpr MeetingLimits kDefaultLimits{.quiet_prompt = std::chrono::minutes(15),
                                       .quiet_stop = std::chrono::minutes(30),
                                       .length_warning = std::chrono::hours(12),
                                       .max_length = std::chrono::minutes(12 * 60 + 25)};

TEST(RecordingIndicator, QuietAndLengthAreToldOnceAndTheStopIsAskedOncePerRecording) {
  constexpr MeetingVerdict kNothing{}, kAsk{.quiet_prompt = true}, kWarn{.length_warning = true};
  // The prompt flag stays set beside the stop, so one call can both tell the user and ask for the
  // stop.
  constexpr MeetingVerdict kStop{.quiet_prompt = true, .stop = AutoStop::kQuiet};
  struct Step {
    MeetingVerdict verdict;
    bool focused;
    std::vector<std::string> told;
    bool stop;
  };
  const std::string ask = "Похоже, встреча закончилась: 15 минут тишины";
  const std::string warn = "Запись идёт уже 12 часов";
  // A flag is told when it goes from unset to set, and is armed again once it clears. So the sixth
  // row tells only the length warning, its prompt having been set in the row before; kWarn then
  // clears the prompt, and kStop tells it again.
  const Step steps[] = {
      {kNothing, false, {}, false},
      {kAsk, true, {ask}, false},  // told even with the window in front: the user is probably away
      {kAsk, false, {}, false},
      {kNothing, false, {}, false},  // a sound, or "go on"
      {kAsk, false, {ask}, false},
      {{.quiet_prompt = true, .length_warning = true}, false, {warn}, false},
      {kWarn, false, {}, false},
      {kStop, false, {ask}, true},
      {kStop, false, {}, false},  // the stop is under way
  };
  RecordingIndicator ind(kDefaultLimits);
  double t = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // The verdict is handed in ready-made, so no real hours have to pass: the 12-hour warning
    // comes at t = 1.5 s. The limits given to the indicator do not decide when something is told
    // here.
    const auto changes = ind.observe(live(t += 0.25), steps[i].focused, steps[i].verdict);
    EXPECT_EQ(summaries(changes), steps[i].told) << "step " << i;
    EXPECT_EQ(changes.stop.has_value(), steps[i].stop) << "step " << i;
  }
  // The next recording is watched afresh.
  ind.observe(std::nullopt, false);
  // The previous recording had already been asked to stop. The empty status before this call
  // clears that, so even the first status of the next one can prompt and stop at once.
  const auto next = ind.observe(live(0), false, {.quiet_prompt = true, .stop = AutoStop::kMaxLength});
  EXPECT_EQ(summaries(next), std::vector<std::string>{ask});
  EXPECT_EQ(next.stop, AutoStop::kMaxLength);
}

TEST(RecordingIndicator, AnAutomaticStopTellsWhyAndHowTheSendingWent) {
  // `kept` says whether the meeting remained in the unsent list; it matters only when the sending
  // failed.
  struct Case {
    AutoStop why;
    CommandResult outcome;
    bool kept;
    const char* summary;
    const char* body;
  };
  const CommandResult failed = std::unexpected(std::string("Нет связи с Talko: timeout"));
  // A nullptr outcome is a success. The quiet told is the prompt and the stop limit together, 15 +
  // 30 = 45 minutes, and 12 * 60 + 25 minutes is written as 12 h 25 min. After a failure the title
  // no longer claims the meeting was sent, the body starts with the error, and the note about the
  // unsent meeting is added only if it was kept.
  const Case cases[] = {
      {AutoStop::kQuiet, nullptr, false, "Запись остановлена после 45 минут тишины и отправлена",
       "Встреча у вас в аккаунте Talko."},
      {AutoStop::kQuiet, failed, true, "Запись остановлена после 45 минут тишины",
       "Нет связи с Talko: timeout — встреча осталась неотправленной"},
      {AutoStop::kQuiet, failed, false, "Запись остановлена после 45 минут тишины",
       "Нет связи с Talko: timeout"},
      {AutoStop::kMaxLength, nullptr, false, "Запись остановлена: достигнута максимальная длина 12 ч 25 мин",
       "Встреча отправлена в Talko."},
      {AutoStop::kMaxLength, failed, true, "Запись остановлена: достигнута максимальная длина 12 ч 25 мин",
       "Нет связи с Talko: timeout — встреча осталась неотправленной"},
  };
  for (const Case& c : cases) {
    const SourceAlert alert = auto_stop_alert(c.why, kDefaultLimits, c.outcome, c.kept);
    EXPECT_EQ(alert.summary, c.summary);
    EXPECT_EQ(alert.body, c.body);
  }
  // A short test build tells its own times.
  const MeetingLimits short_limits{.quiet_prompt = std::chrono::seconds(6),
                                   .quiet_stop = std::chrono::seconds(15),
                                   .length_warning = std::chrono::seconds(20),
                                   .max_length = std::chrono::seconds(30)};
  // 6 + 15 = 21 s. 21 also needs another Russian word form than 45 does, so this checks the plural
  // rule as well as the unit.
  EXPECT_EQ(auto_stop_alert(AutoStop::kQuiet, short_limits, nullptr, false).summary,
            "Запись остановлена после 21 секунды тишины и отправлена");
  // The hours and minutes are zero here and are left out of the text.
  EXPECT_EQ(auto_stop_alert(AutoStop::kMaxLength, short_limits, nullptr, false).summary,
            "Запись остановлена: достигнута максимальная длина 30 с");
}

}  // namespace
}  // namespace talko
