#!/usr/bin/env bash
# Runs one command against a private PipeWire session (pipewire, wireplumber, pipewire-pulse on
# a session bus of their own) and stops it afterwards.
#
#   with_pipewire.sh COMMAND [ARGS...]           a null sink "speaker" (the default sink) and a
#                                                virtual microphone "virtmic" (the default
#                                                source), fed through the sink "micfeed"
#   with_pipewire.sh --no-mic COMMAND [ARGS...]  the same without any microphone
#   with_pipewire.sh --server-later COMMAND ...  the same, but nothing of PipeWire runs until the
#                                                command runs TALKO_TEST_SERVER_START (a session
#                                                whose sound comes up after the app)
#
# As with with_pulse.sh, everything lives in a fresh XDG_RUNTIME_DIR, the command gets
# TALKO_TEST_RUNTIME_DIR, and TALKO_TEST_SERVER_RESTART is a command that kills the
# PulseAudio-protocol server (pipewire-pulse) and starts it again with the same devices.
set -euo pipefail
trap 'echo "with_pipewire.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR

# Called by a test through TALKO_TEST_SERVER_RESTART or TALKO_TEST_SERVER_START, in the running
# session's environment.
restart=0 start=0 later=0 no_mic=0
case "${1:-}" in
  --restart) restart=1; shift ;;
  --start) start=1; shift ;;
esac
[[ ${1:-} == --server-later ]] && { later=1; shift; }
[[ ${1:-} == --no-mic ]] && { no_mic=1; shift; }

start_pulse_server() {
  # pipewire-pulse gives up when the pulse folder appears between its own check and mkdir, and
  # the pactl polling below makes that folder too (libpulse creates it to look for the socket).
  mkdir -p -m 700 "$XDG_RUNTIME_DIR/pulse"
  pipewire-pulse >>"$XDG_RUNTIME_DIR/pipewire-pulse.log" 2>&1 &
  echo $! >"$XDG_RUNTIME_DIR/server.pid"
  if ! retry pactl info >/dev/null; then
    echo "with_pipewire.sh: pipewire-pulse does not answer" >&2
    for log in "$XDG_RUNTIME_DIR"/*.log; do echo "--- ${log##*/}" >&2; tail -n 20 "$log" >&2; done
    exit 1
  fi
  # Modules loaded through the PulseAudio protocol live in pipewire-pulse and go with it.
  pactl load-module module-null-sink sink_name=speaker rate=44100 channels=2 >/dev/null
  # The defaults live in the session manager's metadata: until WirePlumber has published it,
  # pipewire-pulse answers "Not supported", so a slow WirePlumber start is waited for.
  retry pactl set-default-sink speaker
  if [[ -s $XDG_RUNTIME_DIR/mic.pid ]]; then
    for _ in $(seq 50); do pactl list short sources | grep -q virtmic && break; sleep 0.1; done
    retry pactl set-default-source virtmic
  fi
}

# Runs a command until it succeeds, for up to 10 s; only the last try's output and status show.
retry() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  "$@"
}

# PipeWire, its session manager, the microphone and the PulseAudio-protocol server; each pid
# goes into session.pids for the cleanup, also when started later by a test.
start_session() {
  pipewire >>"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
  echo $! >>"$XDG_RUNTIME_DIR/session.pids"
  for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.1; done
  wireplumber >>"$XDG_RUNTIME_DIR/wireplumber.log" 2>&1 &
  echo $! >>"$XDG_RUNTIME_DIR/session.pids"
  if ((!no_mic)); then
    pw-loopback --name micdev --capture-props='media.class=Audio/Sink node.name=micfeed' \
      --playback-props='media.class=Audio/Source node.name=virtmic' >>"$XDG_RUNTIME_DIR/loopback.log" 2>&1 &
    echo $! >>"$XDG_RUNTIME_DIR/session.pids"
    echo $! >"$XDG_RUNTIME_DIR/mic.pid"
  fi
  start_pulse_server
}

if ((restart)); then
  kill -9 "$(cat "$XDG_RUNTIME_DIR/server.pid")" 2>/dev/null || true
  while kill -0 "$(cat "$XDG_RUNTIME_DIR/server.pid")" 2>/dev/null; do sleep 0.05; done
  start_pulse_server
  exit 0
fi
if ((start)); then
  start_session
  exit 0
fi

(($#)) || { echo "usage: $0 [--server-later] [--no-mic] COMMAND [ARGS...]" >&2; exit 2; }

runtime=$(mktemp -d "${TMPDIR:-/tmp}/talko-pipewire.XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime HOME=$runtime/home TALKO_TEST_RUNTIME_DIR=$runtime
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
export TALKO_TEST_SERVER_RESTART="$(realpath "$0") --restart"
export TALKO_TEST_SERVER_START="$(realpath "$0") --start$( ((no_mic)) && echo " --no-mic")"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DISPLAY WAYLAND_DISPLAY PIPEWIRE_REMOTE
mkdir -p "$HOME/.config/pulse"
echo "autospawn = no" >"$HOME/.config/pulse/client.conf"  # pactl must never start pulseaudio
pids=()

cleanup() {
  local pid
  [[ -s $runtime/session.pids ]] && mapfile -t -O "${#pids[@]}" pids <"$runtime/session.pids"
  [[ -s $runtime/server.pid ]] && pids+=("$(cat "$runtime/server.pid")")
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pids+=("$(dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid)")
((later)) || start_session

set +e
"$@"
status=$?
set -e
exit $status
