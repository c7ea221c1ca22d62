#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the local Talko-compatible service on
# https://localhost:8443 (prints its demo account), and runs the app against it. When the app
# ends, everything this script started is stopped again.
#
# On a machine without a desktop session it still runs: it starts a private X server and a
# sound server, and keeps a screenshot of the window in build/run/window.png.
#
# The desktop finds the window's name and icon through the installed desktop entry (on Wayland
# there is no other way), so the build is installed into build/run/stage and XDG_DATA_DIRS
# points there first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target talko_desktop talko

run_dir=build/run
mkdir -p "$run_dir"
stage="$PWD/$run_dir/stage"
cmake --install build/dev --prefix "$stage" >/dev/null
export XDG_DATA_DIRS="$stage/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The local service. Uploaded meetings are listed at https://localhost:8443/app, which the
# tray's "Мои встречи (сайт)" opens.
if curl -sk --max-time 2 https://localhost:8443/app >/dev/null 2>&1; then
  echo "run_app: a service already answers on https://localhost:8443; using it"
else
  python3 tools/dev_service/talko_dev_service.py --quiet --log "$run_dir/service.log" &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q "listening" "$run_dir/service.log" 2>/dev/null && break; sleep 0.1; done
  cat "$run_dir/service.log"
fi

# A sound server: the desktop's own, or a private one where there is none. That one runs in
# the foreground of a background job, so its pid is ours to stop, with a runtime directory of
# its own; PULSE_SERVER leads the app to it also inside the private X session below.
if ! pactl info >/dev/null 2>&1; then
  echo "run_app: no sound server answers; starting PulseAudio for this session"
  pulse_runtime="$PWD/$run_dir/pulse"
  mkdir -p "$pulse_runtime" && chmod 700 "$pulse_runtime"
  XDG_RUNTIME_DIR="$pulse_runtime" pulseaudio --daemonize=no --exit-idle-time=-1 \
    >"$run_dir/pulseaudio.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$pulse_runtime/pulse/native"
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run_app: no desktop session; running the window on a private X server (Ctrl+C to stop)"
  echo "run_app: a screenshot of the window will be in $run_dir/window.png"
  tests/support/desktop_session.sh bash -c '
    ./build/dev/app/talko-desktop & app=$!
    sleep 4; import -window root -crop 380x520+0+0 "$0/window.png" 2>/dev/null || true
    wait $app' "$run_dir"
  exit 0
fi
./build/dev/app/talko-desktop
