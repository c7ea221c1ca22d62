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
#
#   tools/run_app.sh            run the app; log in with the demo account it prints
#   tools/run_app.sh --smoke    the same path unattended, for CI: on a private X server, sound
#                               server and service of its own it starts the app, logs in with
#                               the demo account, records 3 s, stops, checks that the service
#                               stored the meeting and quits; exit status 0 only if all of it
#                               happened. Needs port 8443 free (run it in a network namespace of
#                               its own, as tests/e2e/isolated_network.sh makes).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
case "${1:-}" in
  "") ;;
  --smoke) smoke=1 ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "run_app: unknown option '$1' (see tools/run_app.sh --help)" >&2
    exit 2
    ;;
esac

tools/deps.sh
cmake --preset dev >/dev/null
# Everything the install below copies: the two programs (the desktop one brings its web
# process's extension) and the page's screenshots for the software centre's metadata.
cmake --build --preset dev --target talko_desktop talko page_screenshots

run_dir=build/run
mkdir -p "$run_dir"
stage="$PWD/$run_dir/stage"
cmake --install build/dev --prefix "$stage" >/dev/null
export XDG_DATA_DIRS="$stage/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The local service. Uploaded meetings are listed at https://localhost:8443/app, which the
# tray's "Мои встречи (сайт)" and the record screen's "Мои встречи →" open in the browser.
service_args=(--log "$run_dir/service.log")
if ((smoke)); then
  # Meetings of this run only, and the request log the smoke reads its progress from.
  rm -rf "$run_dir/smoke"
  mkdir -p "$run_dir/smoke"
  service_args+=(--data-dir "$run_dir/smoke/meetings")
else
  service_args+=(--quiet)
fi
if curl -sk --max-time 2 https://localhost:8443/app >/dev/null 2>&1; then
  if ((smoke)); then
    echo "run_app: a service already answers on https://localhost:8443; the smoke run needs the port" \
      "to itself (tests/e2e/isolated_network.sh tools/run_app.sh --smoke)" >&2
    exit 1
  fi
  echo "run_app: a service already answers on https://localhost:8443; using it"
else
  python3 tools/dev_service/talko_dev_service.py "${service_args[@]}" &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q "listening" "$run_dir/service.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "listening" "$run_dir/service.log" || { echo "run_app: the local service did not start:" >&2; cat "$run_dir/service.log" >&2; exit 1; }
  grep -v "^demo account" "$run_dir/service.log" || true
fi
# The demo account's password is made once per checkout and kept beside the service's
# certificates; the service prints it at every start.
demo_email=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["email"])' build/devca/demo-account.json)
demo_password=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["password"])' build/devca/demo-account.json)
if ((!smoke)); then
  echo "run_app: log in as $demo_email with the password $demo_password"
  if [ "$(id -u)" = 0 ]; then
    echo "run_app: running as root: most browsers refuse to start as root, so the site links may" \
      "not open; the meetings are at https://localhost:8443/app (the app says so when a link fails)"
  fi
fi

# A sound server: the desktop's own, or a private one where there is none (always a private one
# for the smoke run). It runs in the foreground of a background job, so its pid is ours to stop,
# with a runtime directory of its own; PULSE_SERVER leads the app to it also inside the private
# X session below.
if ((smoke)) || ! pactl info >/dev/null 2>&1; then
  ((smoke)) || echo "run_app: no sound server answers; starting PulseAudio for this session"
  pulse_runtime="$PWD/$run_dir/pulse"
  rm -rf "$pulse_runtime"
  mkdir -p "$pulse_runtime" && chmod 700 "$pulse_runtime"
  XDG_RUNTIME_DIR="$pulse_runtime" pulseaudio --daemonize=no --exit-idle-time=-1 \
    >"$run_dir/pulseaudio.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$pulse_runtime/pulse/native"
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi

if ((smoke)); then
  echo "run_app: smoke run on a private X server; screenshots in $run_dir/smoke"
  tests/support/desktop_session.sh python3 tools/run_app_smoke.py --app ./build/dev/app/talko-desktop \
    --service-log "$run_dir/service.log" --meetings "$run_dir/smoke/meetings" --shots "$run_dir/smoke" \
    --email "$demo_email" --password "$demo_password"
  exit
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
