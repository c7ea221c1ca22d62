#include "lib/commands.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"
#include "service/upload_request.hpp"

namespace talko {

CommandResult stop_record(CommandContext& ctx) {
  CapturedAudio audio;
  std::unique_ptr<RecordingMixer> mixer;
  std::string token;
  {
    auto rec = ctx.state.rec.lock();
    if (!rec->has_value()) return std::unexpected("Запись не идёт");
    // Out of the slot before anything can fail: whatever happens next, this recording is never
    // uploaded twice, and a second stop finds nothing.
    RecHandle handle = std::move(**rec);
    rec->reset();
    mixer = std::move(handle.mixer);
    // With a mixer, `audio` holds only what arrived after the mixer's last round.
    audio = finish_capture(std::move(handle));
    // Lock order: the slot, then (inside finish_capture) each buffer, then the token, each inner
    // lock released before the next. The token lock is held for the copy alone.
    token = *ctx.state.token.lock();
  }
  // The slot is free from here: start_record may begin the next meeting while this one is mixed
  // and sent.
  if (token.empty()) return std::unexpected("Сначала войдите в аккаунт");
  if (mixer) {
    auto wav = mixer->finish(std::move(audio));
    mixer.reset();
    if (!wav) return std::unexpected(std::move(wav.error()));
    // The form borrows the file's bytes, which stay here until the answer has been read.
    auto req = build_upload_request(ctx.api_base, token, wav->bytes());
    if (!req) return std::unexpected("Ошибка загрузки: " + req.error());
    return read_upload_answer(ctx.http.send(*req));
  }
  auto wav = mix_to_wav(std::move(audio));
  if (!wav) return std::unexpected(std::move(wav.error()));
  return upload_meeting(ctx.http, ctx.api_base, token, std::move(*wav));
}

}  // namespace talko
