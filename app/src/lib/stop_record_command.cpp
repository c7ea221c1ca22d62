#include "lib/commands.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"
#include "service/upload_request.hpp"

namespace talko {

CommandResult stop_record(CommandContext& ctx) {
  CapturedAudio audio;
  std::string token;
  {
    auto rec = ctx.state.rec.lock();
    if (!rec->has_value()) return std::unexpected("Запись не идёт");
    // Out of the slot before anything can fail: whatever happens next, this recording is never
    // uploaded twice, and a second stop finds nothing.
    RecHandle handle = std::move(**rec);
    rec->reset();
    audio = finish_capture(std::move(handle));
    // Lock order: the slot, then (inside finish_capture) each buffer, then the token, each inner
    // lock released before the next. The token lock is held for the copy alone.
    token = *ctx.state.token.lock();
  }
  // The slot is free from here: start_record may begin the next meeting while this one is mixed
  // and sent.
  if (token.empty()) return std::unexpected("Сначала войдите в аккаунт");
  auto wav = mix_to_wav(std::move(audio));
  if (!wav) return std::unexpected(std::move(wav.error()));
  return upload_meeting(ctx.http, ctx.api_base, token, std::move(*wav));
}

}  // namespace talko
