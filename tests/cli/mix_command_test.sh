#!/usr/bin/env bash
# talko mix end to end: the exit statuses and texts a script relies on, and that the file it
# writes is, byte for byte, what mix_to_wav builds from the same tracks.
#   mix_command_test.sh TALKO MIX_TO_WAV_TOOL
set -u
talko="$1"
tool="$2"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/mix_command_test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run STATUS ARGS...: runs talko with ARGS and checks the exit status; stdout and stderr are
# left in $tmp/stdout and $tmp/stderr.
run() {
  local want="$1"
  shift
  "$talko" "$@" >"$tmp/stdout" 2>"$tmp/stderr"
  local got=$?
  [[ $got -eq $want ]] || fail "talko $* exited $got, wanted $want; stderr: $(cat "$tmp/stderr")"
}

# raw FILE COUNT SEED [FILE COUNT SEED ...]: COUNT float32 samples in each FILE, mostly audio,
# some NaN, infinite or past full scale.
raw() {
  python3 - "$@" <<'PY'
import math, random, struct, sys
special = [math.nan, math.inf, -math.inf, 1.0, -1.0, 3.5, -0.0]
args = sys.argv[1:]
for path, count, seed in zip(args[0::3], map(int, args[1::3]), map(int, args[2::3])):
    rnd = random.Random(seed)
    block = [rnd.choice(special) if rnd.random() < 0.01 else rnd.uniform(-1.2, 1.2) for _ in range(min(count, 9973))]
    data = struct.pack("<%df" % len(block), *block) if block else b""
    with open(path, "wb") as f:
        for _ in range(count // max(len(block), 1)):
            f.write(data)
        f.write(data[: 4 * (count % max(len(block), 1))])
PY
}

: >"$tmp/empty.raw"
# Every input the checks below use, made in one go.
cases=(
  # name         microphone samples     rate    ch  system samples
  stereo-cd       $((3 * 44100 * 2 + 1)) 44100   2   120000  # many steps; a partial last frame
  mono-mic-only   50000                  48000   1   0
  system-only     0                      44100   2   70001
  six-channels-8k $((6 * 8000 * 2))      8000    6   150000
  one-hertz       3                      1       1   1000
  three-megahertz 1600000                3000000 1   20000
  piped-stereo    $((2 * 44100 + 2))     44100   2   30000   # read from a pipe
)
specs=("$tmp/short.raw" 1000 1 "$tmp/day.raw" 44740 2)
for ((k = 0; k < ${#cases[@]}; k += 5)); do
  specs+=("$tmp/${cases[k]}.mic" "${cases[k + 1]}" 10 "$tmp/${cases[k]}.sys" "${cases[k + 4]}" 11)
done
raw "${specs[@]}"

# ---- Command lines it cannot use: status 2 ----
ok_args=(--mic "$tmp/short.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/x.wav")
for bad in "--bogus 1" "--mic" "--mic-rate 0" "--mic-rate 12abc" "--mic-rate -5" "--mic-rate 4294967296" \
  "--mic-channels 0" "--mic-channels 65536" "--out $tmp/y.wav"; do
  # shellcheck disable=SC2086  # the case is a list of words on purpose
  run 2 mix "${ok_args[@]}" $bad
  grep -q "^talko mix: " "$tmp/stderr" || fail "no reason given for: $bad"
done
run 2 mix --mic "$tmp/short.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw"
grep -q -- "--out is required" "$tmp/stderr" || fail "missing --out not named: $(cat "$tmp/stderr")"
run 0 mix --help
grep -q "^usage: talko mix" "$tmp/stdout" || fail "mix --help printed no usage"

# ---- Mixes it refuses or cannot do: status 1, the text on stderr, no file left ----
run 1 mix --mic "$tmp/empty.raw" --mic-rate 44100 --mic-channels 2 --system "$tmp/empty.raw" --out "$tmp/none.wav"
[[ "$(cat "$tmp/stderr")" == "Запись слишком короткая" ]] || fail "empty inputs: stderr was $(cat "$tmp/stderr")"
[[ ! -e "$tmp/none.wav" ]] || fail "a refused mix left a file"

# One sample a second, stretched to 48 kHz: past what the 32-bit sizes hold.
run 1 mix --mic "$tmp/day.raw" --mic-rate 1 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/none.wav"
[[ "$(cat "$tmp/stderr")" == "Запись слишком длинная: файл WAV вмещает не больше 12 часов 25 минут звука" ]] ||
  fail "too long: stderr was $(cat "$tmp/stderr")"
[[ ! -e "$tmp/none.wav" ]] || fail "a refused mix left a file"

run 1 mix --mic "$tmp/missing.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/none.wav"
grep -q "missing.raw" "$tmp/stderr" || fail "a missing input is not named: $(cat "$tmp/stderr")"
printf 'abcde' >"$tmp/odd.raw"
run 1 mix --mic "$tmp/odd.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/none.wav"
grep -q "not a whole number of float32 samples" "$tmp/stderr" || fail "odd size: $(cat "$tmp/stderr")"
run 1 mix "${ok_args[@]:0:8}" --out "$tmp/no/such/dir/x.wav"
# Inputs that never end: a device is refused unread; an endless pipe is read only until what it
# gave is already too long for the file (at 1 Hz that is 44 740 samples), so it ends at once.
run 1 mix --mic /dev/zero --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/none.wav"
grep -q "^talko mix: /dev/zero: not a regular file or a pipe$" "$tmp/stderr" || fail "/dev/zero: $(cat "$tmp/stderr")"
run 1 mix "${ok_args[@]:0:6}" --system /dev/zero --out "$tmp/none.wav"
grep -q "not a regular file or a pipe" "$tmp/stderr" || fail "--system /dev/zero: $(cat "$tmp/stderr")"
started=$(date +%s)
run 1 mix --mic <(cat /dev/zero) --mic-rate 1 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/none.wav"
(($(date +%s) - started < 10)) || fail "an endless pipe was read for $(($(date +%s) - started)) s"
[[ "$(cat "$tmp/stderr")" == "Запись слишком длинная: файл WAV вмещает не больше 12 часов 25 минут звука" ]] ||
  fail "endless pipe: stderr was $(cat "$tmp/stderr")"
[[ ! -e "$tmp/none.wav" ]] || fail "a refused mix left a file"

# ---- Outputs it must not touch: status 1, the reason on stderr, the path left as it was ----
# An input named as the output (directly, or through a link to it) is neither read nor lost.
cp "$tmp/short.raw" "$tmp/keep.raw"
ln -s "$tmp/keep.raw" "$tmp/keep-link.raw"
for out in "$tmp/keep.raw" "$tmp/./keep.raw"; do
  run 1 mix --mic "$tmp/keep.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$out"
  grep -q "is one of the inputs" "$tmp/stderr" || fail "input as output ($out): $(cat "$tmp/stderr")"
  cmp -s "$tmp/short.raw" "$tmp/keep.raw" || fail "input as output ($out): the input changed"
done
run 1 mix --mic "$tmp/keep-link.raw" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/keep.raw"
grep -q "is one of the inputs" "$tmp/stderr" || fail "linked input as output: $(cat "$tmp/stderr")"
cmp -s "$tmp/short.raw" "$tmp/keep.raw" || fail "linked input as output: the input changed"
# Not a regular file: a FIFO, a symbolic link (to a file, or to /dev/stdout), a directory.
mkfifo "$tmp/fifo"
ln -s "$tmp/target.wav" "$tmp/link.wav"
printf 'untouched' >"$tmp/target.wav"
ln -s /dev/stdout "$tmp/stdout-link"
mkdir "$tmp/dir.wav"
for out in "$tmp/fifo" "$tmp/link.wav" "$tmp/stdout-link" "$tmp/dir.wav"; do
  before=$(stat -c '%F %i' "$out")
  run 1 mix "${ok_args[@]:0:8}" --out "$out"
  grep -q "not a regular file" "$tmp/stderr" || fail "$out: $(cat "$tmp/stderr")"
  [[ "$(stat -c '%F %i' "$out")" == "$before" ]] || fail "$out: was replaced or removed"
done
[[ "$(cat "$tmp/target.wav")" == untouched ]] || fail "the file behind a link was written"
# A failed mix leaves an existing output as it was, and no temporary file beside it.
printf 'previous' >"$tmp/prev.wav"
run 1 mix --mic "$tmp/empty.raw" --mic-rate 44100 --mic-channels 2 --system "$tmp/empty.raw" --out "$tmp/prev.wav"
[[ "$(cat "$tmp/prev.wav")" == previous ]] || fail "a refused mix changed the existing output"
chmod 0640 "$tmp/prev.wav"
run 0 mix --mic "$tmp/mono-mic-only.mic" --mic-rate 48000 --mic-channels 1 --system "$tmp/empty.raw" --out "$tmp/prev.wav"
[[ "$(stat -c %a "$tmp/prev.wav")" == 640 ]] || fail "a replaced output lost its permissions"
cmp -s <(head -c 4 "$tmp/prev.wav") <(printf RIFF) || fail "the output was not replaced by the WAV"
leftovers=$(find "$tmp" -name '.*.wav.*' -o -name '.*.raw.*')
[[ -z "$leftovers" ]] || fail "temporary files left: $leftovers"

# ---- Mixes it makes: the same bytes as mix_to_wav ----
for ((k = 0; k < ${#cases[@]}; k += 5)); do
  name="${cases[k]}" rate="${cases[k + 2]}" channels="${cases[k + 3]}"
  "$tool" "$tmp/$name.mic" "$rate" "$channels" "$tmp/$name.sys" "$tmp/$name.want" || {
    fail "$name: mix_to_wav refused the tracks"
    continue
  }
  args=(--mic-rate "$rate" --mic-channels "$channels" --system "$tmp/$name.sys" --out "$tmp/$name.wav")
  if [[ $name == piped-* ]]; then  # a pipe cannot be measured first or read twice
    run 0 mix --mic <(cat "$tmp/$name.mic") "${args[@]}"
  else
    run 0 mix --mic "$tmp/$name.mic" "${args[@]}"
  fi
  cmp -s "$tmp/$name.want" "$tmp/$name.wav" || fail "$name: talko mix and mix_to_wav differ"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all talko mix checks passed"
