#!/usr/bin/env bash
# Mixes a long recording three ways, side by side in one run, and prints the figures:
#   ours   talko mix: microphone 2 ch at 44 100 Hz + system audio mono at 48 000 Hz -> WAV
#   sox    sox -m on the same raw inputs, the microphone folded (remix) and resampled
#          (rate -q, its cheapest resampler) in a piped sox, no dither, 16-bit 48 kHz WAV
#   floor  one plain read of both inputs and one write of a file the size of the WAV
# talko mix streams: it reads the inputs a window at a time and writes the WAV as it goes.
# Then, once, the app's own path (inputs whole in memory, mix_to_wav into one WAV buffer):
# its time, the peak memory it adds beyond the inputs, and that its bytes equal talko mix's.
#
#   mix_vs_sox.sh --talko PATH --tool PATH [--seconds 3600] [--runs 3]
#
# --tool is mix_bench_tool from this directory's build. The inputs (about 2 GB an hour) live in
# a temporary directory that is removed at the end. Runs go ours, sox, floor, ours, sox, ...;
# the figures are medians of elapsed and of CPU (user + system) seconds.
set -euo pipefail

seconds=3600
runs=3
talko=""
tool=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --talko) talko="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    *) echo "usage: $0 --talko PATH --tool PATH [--seconds N] [--runs N]" >&2; exit 2 ;;
  esac
done
[[ -x "$talko" && -x "$tool" ]] || { echo "$0: --talko and --tool must name executables" >&2; exit 2; }
command -v sox >/dev/null || { echo "$0: sox is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/mix_vs_sox.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

mic="$tmp/mic.raw"
sys="$tmp/sys.raw"
"$tool" noise "$mic" $((seconds * 44100 * 2)) 1
"$tool" noise "$sys" $((seconds * 48000)) 2
wav_bytes=$((44 + 2 * seconds * 48000))

raw="-t raw -e floating-point -b 32 -L"
ours=("$talko" mix --mic "$mic" --mic-rate 44100 --mic-channels 2 --system "$sys" --out "$tmp/ours.wav")
# -v 1 on both inputs: a plain sum, as ours does (sox -m would otherwise halve each input).
sox_cmd=(sox -q -D -m
  -v 1 $raw -r 48000 -c 1 "|sox $raw -r 44100 -c 2 '$mic' $raw -c 1 - remix 1-2 rate -q 48000"
  -v 1 $raw -r 48000 -c 1 "$sys"
  -t wav -e signed-integer -b 16 "$tmp/sox.wav")
floor=("$tool" floor "$tmp/floor.out" "$wav_bytes" "$mic" "$sys")

# Appends "elapsed cpu maxrss_kb" for one run of the command to the file $1.
measure() {
  local into="$1"
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" 2>"$tmp/stderr" || {
    echo "$0: failed: $*" >&2
    cat "$tmp/stderr" >&2
    exit 1
  }
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$tmp/time" >>"$into"
}

for ((r = 0; r < runs; r++)); do
  measure "$tmp/t.ours" "${ours[@]}"
  measure "$tmp/t.sox" "${sox_cmd[@]}"
  measure "$tmp/t.floor" "${floor[@]}"
done

"$tool" in-memory "$mic" 44100 2 "$sys" "$tmp/in-memory.wav" >"$tmp/in-memory.txt"
rm -f "$mic" "$sys"

# The outputs must be what they claim to be before their times mean anything.
[[ $(stat -c %s "$tmp/ours.wav") -eq $wav_bytes ]] || { echo "$0: talko mix wrote the wrong size" >&2; exit 1; }
soxi "$tmp/ours.wav" | grep -q "16-bit Signed Integer PCM" || { echo "$0: talko mix output is not 16-bit PCM" >&2; exit 1; }
cmp -s "$tmp/ours.wav" "$tmp/in-memory.wav" || { echo "$0: talko mix and mix_to_wav differ" >&2; exit 1; }
soxi "$tmp/sox.wav" >/dev/null

calc() { awk "BEGIN { print $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$2" '{ print $c }' "$tmp/t.$1" | median; }

printf 'one run: %d s of audio (mic 2 ch 44100 Hz + system mono 48000 Hz), %d rounds, medians\n' "$seconds" "$runs"
printf '%-6s %10s %10s %12s\n' "" "elapsed s" "cpu s" "max RSS MB"
for who in ours sox floor; do
  printf '%-6s %10.3f %10.3f %12.1f\n' "$who" "$(col $who 1)" "$(col $who 2)" "$(calc "$(col $who 3) / 1024")"
done
ratio() { calc "$1 / $2"; }
printf 'sox / ours:   elapsed %.1fx  cpu %.1fx\n' \
  "$(ratio "$(col sox 1)" "$(col ours 1)")" "$(ratio "$(col sox 2)" "$(col ours 2)")"
printf 'ours / floor: elapsed %.2fx  cpu %.2fx\n' \
  "$(ratio "$(col ours 1)" "$(col floor 1)")" "$(ratio "$(col ours 2)" "$(col floor 2)")"
fig() { awk -v k="$1" '$1 == k { print $2 }' "$tmp/in-memory.txt"; }
printf 'talko mix holds neither the inputs nor the WAV whole: max RSS %.1f MB\n' "$(calc "$(col ours 3) / 1024")"
printf 'mix_to_wav, inputs in memory: %.3f s elapsed, %.3f s cpu, peak memory beyond the inputs %.1f MB for a %.1f MB WAV\n' \
  "$(fig mix_to_wav_elapsed_s)" "$(fig mix_to_wav_cpu_s)" "$(fig peak_extra_mb)" "$(fig wav_mb)"
echo "talko mix and mix_to_wav wrote the same bytes"
