#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace talko {

// Why a recording could not be started or made into a file. The engine says what failed; the
// commands turn it into the user's words.
enum class RecordingError : std::uint8_t {
  kTooShort,         // the mix would be shorter than MIN_MIX_SAMPLES
  kTooLong,          // more samples than a WAV file's 32-bit sizes can describe
  kOutOfMemory,      // the memory for the file was refused
  kMicRateUnknown,   // the microphone track carries samples but no sample rate
  kThreadRefused,    // the system refused a thread the recording needs
  kNothingCaptured,  // long enough, but neither source was there to record any of it
};

// The enumerator's name, for diagnostics and test output (never the user's text).
constexpr std::string_view error_name(RecordingError error) {
  switch (error) {
    case RecordingError::kTooShort:
      return "too short";
    case RecordingError::kTooLong:
      return "too long";
    case RecordingError::kOutOfMemory:
      return "out of memory";
    case RecordingError::kMicRateUnknown:
      return "microphone rate unknown";
    case RecordingError::kThreadRefused:
      return "thread refused";
    case RecordingError::kNothingCaptured:
      return "nothing captured";
  }
  return "unknown";
}
inline std::ostream& operator<<(std::ostream& os, RecordingError error) { return os << error_name(error); }

}  // namespace talko
