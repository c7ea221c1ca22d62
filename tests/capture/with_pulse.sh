#!/usr/bin/env bash
# Runs one command against a private PulseAudio daemon and stops the daemon afterwards.
#
#   with_pulse.sh COMMAND [ARGS...]              daemon with a null sink "speaker" (the default
#                                                sink) and a virtual microphone "virtmic" (the
#                                                default source), fed through the null sink "micfeed"
#   with_pulse.sh --no-server COMMAND [ARGS...]  no sound server at all: PULSE_SERVER names a
#                                                socket that does not exist
#   with_pulse.sh --server-later COMMAND ...     the daemon of the first form, started only when
#                                                the command runs TALKO_TEST_SERVER_START
#
# Everything lives in a fresh XDG_RUNTIME_DIR (also HOME, so nothing is read from or written to
# the user's PulseAudio state), so several runs can go on side by side. The command gets
# TALKO_TEST_RUNTIME_DIR for its own scratch files, and TALKO_TEST_SERVER_RESTART: a command
# that kills the daemon and starts it again with the same devices.
set -euo pipefail

start_daemon() {
  # A daemon orphaned by a killed run ends by itself after a minute without clients.
  pulseaudio -D --exit-idle-time=60 --disallow-exit -n -F "$XDG_RUNTIME_DIR/pa.pa" --use-pid-file=yes \
    --log-target="file:$XDG_RUNTIME_DIR/pa.log" 2>>"$XDG_RUNTIME_DIR/pa.log" || {
    echo "with_pulse.sh: the PulseAudio daemon did not start:" >&2
    cat "$XDG_RUNTIME_DIR/pa.log" >&2
    exit 1
  }
  for _ in $(seq 100); do
    daemon_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
    [[ -n $daemon_pid ]] && pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null || { echo "with_pulse.sh: no answer from the daemon" >&2; cat "$XDG_RUNTIME_DIR/pa.log" >&2; exit 1; }
}

if [[ ${1:-} == --restart ]]; then
  # Called by a test through TALKO_TEST_SERVER_RESTART, in the running daemon's environment.
  old=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
  kill -9 "$old"
  while kill -0 "$old" 2>/dev/null; do sleep 0.05; done
  rm -f "$XDG_RUNTIME_DIR/pulse/pid"
  start_daemon
  exit 0
fi

if [[ ${1:-} == --start ]]; then
  # Called by a test through TALKO_TEST_SERVER_START, in the environment of this script's run.
  start_daemon
  exit 0
fi

no_server=0 later=0
case "${1:-}" in
  --no-server) no_server=1; shift ;;
  --server-later) later=1; shift ;;
esac
(($#)) || { echo "usage: $0 [--no-server | --server-later] COMMAND [ARGS...]" >&2; exit 2; }

runtime=$(mktemp -d "${TMPDIR:-/tmp}/talko-pulse.XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime HOME=$runtime TALKO_TEST_RUNTIME_DIR=$runtime
export TALKO_TEST_SERVER_RESTART="$(realpath "$0") --restart"
export TALKO_TEST_SERVER_START="$(realpath "$0") --start"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DISPLAY WAYLAND_DISPLAY
daemon_pid=

cleanup() {
  # The daemon may have been restarted by a test since.
  daemon_pid=$(cat "$runtime/pulse/pid" 2>/dev/null || echo "$daemon_pid")
  if [[ -n $daemon_pid ]] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -CONT "$daemon_pid" 2>/dev/null || true  # a test may have left it stopped
    pulseaudio -k 2>/dev/null || kill "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ((no_server)); then
  export PULSE_SERVER=unix:$runtime/no-server/native
  "$@"
  exit
fi

# A minimal configuration: no suspend-on-idle (an idle sink's monitor would deliver nothing) and
# no restore modules (they would carry state between runs).
cat >"$runtime/pa.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker rate=44100 channels=2
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 format=s16le
load-module module-remap-source master=micfeed.monitor source_name=virtmic
set-default-sink speaker
set-default-source virtmic
PA
((later)) || start_daemon

set +e
"$@"
status=$?
set -e
exit $status
