// What the desktop shows outside the page while recording: the tray's look and tooltip, and one
// notification for each source that turns into a problem while the window is not in front.
#include "lib/recording_indicator.hpp"

#include <gtest/gtest.h>

#include "lib/tray_menu.hpp"

namespace talko {
namespace {

RecordingStatus live(double seconds, SourceState mic = SourceState::kOk,
                     SourceState system = SourceState::kOk) {
  return {seconds, {mic, -30.0}, {system, -30.0}};
}

std::vector<std::string> summaries(const RecordingIndicator::Changes& c) {
  std::vector<std::string> out;
  for (const auto& a : c.alerts) out.push_back(a.summary);
  return out;
}

TEST(RecordingIndicator, TooltipCountsMinutesAndSeconds) {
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
  auto idle = ind.observe(std::nullopt, true);
  EXPECT_EQ(idle.recording, std::nullopt) << "idle is how the tray starts";
  EXPECT_EQ(idle.tooltip, std::string(kTrayTooltip));

  auto started = ind.observe(live(0.1), true);
  EXPECT_EQ(started.recording, true);
  EXPECT_EQ(started.tooltip, "Talko — идёт запись 00:00");
  // Fed four times a second: the tooltip changes only when the shown second does.
  EXPECT_EQ(ind.observe(live(0.35), true).tooltip, std::nullopt);
  EXPECT_EQ(ind.observe(live(0.85), true).tooltip, std::nullopt);
  EXPECT_EQ(ind.observe(live(1.1), true).tooltip, "Talko — идёт запись 00:01");
  EXPECT_EQ(ind.observe(live(1.1), true).recording, std::nullopt);

  auto ended = ind.observe(std::nullopt, true);
  EXPECT_EQ(ended.recording, false);
  EXPECT_EQ(ended.tooltip, std::string(kTrayTooltip));
  EXPECT_TRUE(ended.alerts.empty());
}

TEST(RecordingIndicator, OneNotificationPerProblemWhileTheWindowIsNotFocused) {
  using S = SourceState;
  struct Step {
    S mic, system;
    bool focused;
    std::vector<std::string> told;
  };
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
  EXPECT_TRUE(ind.observe(live(0), false).alerts.empty());
  EXPECT_EQ(summaries(ind.observe(live(0.25, S::kSilent), false)),
            std::vector<std::string>{"Микрофон не слышно"});
}

TEST(RecordingIndicator, EveryProblemHasRussianTextNamingItsSource) {
  for (SourceState s : {SourceState::kSilent, SourceState::kNone, SourceState::kLost}) {
    const auto alert = microphone_alert(s);
    ASSERT_TRUE(alert.has_value());
    EXPECT_NE(alert->summary.find("Микрофон"), std::string::npos);
    EXPECT_FALSE(alert->body.empty());
  }
  for (SourceState s : {SourceState::kNone, SourceState::kLost}) {
    const auto alert = system_audio_alert(s);
    ASSERT_TRUE(alert.has_value());
    EXPECT_NE(alert->summary.find("Звук компьютера"), std::string::npos);
  }
  EXPECT_FALSE(microphone_alert(SourceState::kOk));
  EXPECT_FALSE(system_audio_alert(SourceState::kOk));
  EXPECT_FALSE(system_audio_alert(SourceState::kSilent)) << "quiet system audio is normal";
}

}  // namespace
}  // namespace talko
