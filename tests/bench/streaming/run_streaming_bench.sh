#!/usr/bin/env bash
# Batch against streaming mixdown for one simulated recording, and streaming with the echo
# canceller running (its microphone hears the system audio): the application's (SpeexDSP) and
# WebRTC's for comparison. Each runs in a process of its own (so peak memory is each one's own),
# printed side by side. The echo columns need a 48000 Hz microphone; at other rates they are
# left out.
#   run_streaming_bench.sh BENCH_BINARY [MINUTES=60] [MIC_RATE=48000]
set -euo pipefail
bin=${1:?usage: $0 BENCH_BINARY [MINUTES] [MIC_RATE]}
minutes=${2:-60}
rate=${3:-48000}
declare -A v
modes=(feed batch streaming)
[[ $rate == 48000 ]] && modes+=(echo echo-webrtc)
for mode in "${modes[@]}"; do
  while read -r key value; do v[$mode.$key]=$value; done < <("$bin" "$mode" "$minutes" "$rate")
done
secs=${v[batch.recorded_s]}
printf 'Simulated %s min: microphone 2 ch at %s Hz, system audio mono at 48000 Hz, 10 ms blocks at full speed\n' "$minutes" "$rate"
printf '%-34s %14s %14s %14s %14s\n' "" batch streaming "echo (speex)" "echo (webrtc)"
row() { printf '%-34s %14s %14s %14s %14s\n' "$1" "$2" "$3" "${4:--}" "${5:--}"; }
row "WAV size (MB)" "${v[batch.wav_mb]}" "${v[streaming.wav_mb]}" "${v[echo.wav_mb]:-}" "${v[echo-webrtc.wav_mb]:-}"
row "peak resident memory (MB)" "${v[batch.peak_rss_mb]}" "${v[streaming.peak_rss_mb]}" "${v[echo.peak_rss_mb]:-}" \
  "${v[echo-webrtc.peak_rss_mb]:-}"
ratio() { [[ -n ${v[$1.peak_rss_mb]:-} ]] && awk -v p="${v[$1.peak_rss_mb]}" -v w="${v[$1.wav_mb]}" 'BEGIN{printf "%.2f", p/w}'; }
row "peak / WAV size" "$(ratio batch)" "$(ratio streaming)" "$(ratio echo)" "$(ratio echo-webrtc)"
row "stop to WAV ready (ms)" "${v[batch.stop_to_wav_ms]}" "${v[streaming.stop_to_wav_ms]}" "${v[echo.stop_to_wav_ms]:-}" \
  "${v[echo-webrtc.stop_to_wav_ms]:-}"
cpu_ms() { awk -v c="$1" -v f="${v[feed.cpu_s]}" -v s="$secs" 'BEGIN{printf "%.3f", (c-f)*1000/s}'; }
row "mix CPU per recorded s (ms)" "$(cpu_ms "${v[batch.cpu_s]}")" "$(cpu_ms "${v[streaming.cpu_s]}")" \
  "$([[ -n ${v[echo.cpu_s]:-} ]] && cpu_ms "${v[echo.cpu_s]}")" \
  "$([[ -n ${v[echo-webrtc.cpu_s]:-} ]] && cpu_ms "${v[echo-webrtc.cpu_s]}")"
process_ms() { [[ -n ${v[$1.cpu_s]:-} ]] && awk -v c="${v[$1.cpu_s]}" -v s="$secs" 'BEGIN{printf "%.3f", c*1000/s}'; }
row "process CPU per recorded s (ms)" "$(process_ms batch)" "$(process_ms streaming)" "$(process_ms echo)" \
  "$(process_ms echo-webrtc)"
row "longest append (us)" "${v[batch.longest_append_us]}" "${v[streaming.longest_append_us]}" "${v[echo.longest_append_us]:-}" \
  "${v[echo-webrtc.longest_append_us]:-}"
row "longest take by the mixer (us)" "-" "${v[streaming.mixer_longest_take_us]}" "${v[echo.mixer_longest_take_us]:-}" \
  "${v[echo-webrtc.mixer_longest_take_us]:-}"
row "most floats held by the mixer" "-" "${v[streaming.mixer_held_floats_peak]}" "${v[echo.mixer_held_floats_peak]:-}" \
  "${v[echo-webrtc.mixer_held_floats_peak]:-}"
row "echo" "-" "${v[streaming.echo]}" "${v[echo.echo]:-}" "${v[echo-webrtc.echo]:-}"
row "WAV hash" "${v[batch.wav_hash]}" "${v[streaming.wav_hash]}"
printf '(feed alone: %s s CPU, %s MB peak; mix CPU = mode CPU - feed CPU)\n' "${v[feed.cpu_s]}" "${v[feed.peak_rss_mb]}"
if [[ ${v[batch.wav_hash]} != "${v[streaming.wav_hash]}" ]]; then
  echo "MISMATCH: the two WAV files differ" >&2
  exit 1
fi
