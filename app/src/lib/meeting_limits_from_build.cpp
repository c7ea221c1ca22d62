// The meeting limits a program is built with: its target's compile definitions, set by
// talko_meeting_limits() in app/CMakeLists.txt from the build settings.
#include <chrono>

#include "lib/meeting_watch.hpp"
#include "recording/audio_constants.hpp"
#include "recording/wav_writer.hpp"

#if !defined(TALKO_QUIET_PROMPT_SECONDS) || !defined(TALKO_QUIET_STOP_SECONDS) || \
    !defined(TALKO_LENGTH_WARNING_SECONDS) || !defined(TALKO_MAX_LENGTH_SECONDS)
#error "built without talko_meeting_limits()"
#endif

namespace talko {

// The stop must come while the file can still hold the meeting.
static_assert(std::uint64_t{TALKO_MAX_LENGTH_SECONDS} * OUTPUT_RATE <= WavWriter::kMaxSamples,
              "TALKO_MAX_LENGTH_SECONDS is longer than a WAV file can hold");
static_assert(TALKO_QUIET_PROMPT_SECONDS > 0 && TALKO_QUIET_STOP_SECONDS > 0 && TALKO_MAX_LENGTH_SECONDS > 0);

MeetingLimits build_meeting_limits() {
  return {.quiet_prompt = std::chrono::seconds(TALKO_QUIET_PROMPT_SECONDS),
          .quiet_stop = std::chrono::seconds(TALKO_QUIET_STOP_SECONDS),
          .length_warning = std::chrono::seconds(TALKO_LENGTH_WARNING_SECONDS),
          .max_length = std::chrono::seconds(TALKO_MAX_LENGTH_SECONDS)};
}

}  // namespace talko
