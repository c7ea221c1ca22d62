#include "lib/crash_recovery.hpp"

#include "keeper/keeper_link.hpp"
#include "lib/user_texts.hpp"
#include "recording/audio_constants.hpp"

namespace talko {

std::size_t keep_meetings_saved_from_crash(AppState& state) {
  std::size_t kept = 0;
  for (keeper::Recovered& saved : keeper::take_recovered()) {
    auto wav = Wav::adopt(saved.fd, saved.samples, saved.finished, saved.id);
    // A meeting cut in its first half second is no meeting: the stop would have refused it.
    if (!wav || wav->seconds() * OUTPUT_RATE < MIN_MIX_SAMPLES) continue;
    state.unsent.keep(std::move(*wav), user_text(CommandFailure::kSavedAfterCrash), std::move(saved.account));
    ++kept;
  }
  return kept;
}

}  // namespace talko
