#include "lib/commands.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"

namespace talko {

// The upload arrives with the service client; until then the stop checks in order and mixes.
CommandResult stop_record(CommandContext& ctx) {
  CapturedAudio audio;
  std::string token;
  {
    auto rec = ctx.state.rec.lock();
    if (!rec->has_value()) return std::unexpected("Запись не идёт");
    RecHandle handle = std::move(**rec);
    rec->reset();
    audio = finish_capture(std::move(handle));
    token = *ctx.state.token.lock();
  }
  if (token.empty()) return std::unexpected("Сначала войдите в аккаунт");
  auto wav = mix_to_wav(std::move(audio));
  if (!wav) return std::unexpected(wav.error());
  return std::unexpected("Ошибка загрузки: builder error");
}

}  // namespace talko
