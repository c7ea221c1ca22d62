#!/usr/bin/env bash
# Runs a command inside a private Wayland session: Weston's headless backend drawing with pixman
# (no GPU, no seat), the desktop shell on a plain background, its own runtime directory, socket
# and D-Bus session bus. Weston logs the Wayland requests and events of every client to
# $TALKO_WESTON_LOG, and lets weston-screenshooter capture the output (--debug). Everything
# started here is stopped when the command ends. Usage: wayland_session.sh COMMAND [ARGS...]
set -euo pipefail
runtime=$(mktemp -d /tmp/talko-wayland.XXXXXX)
chmod 700 "$runtime"
cleanup() {
  [ -n "${weston_pid:-}" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

cat >"$runtime/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff204060
panel-position=none
locking=false
INI

export XDG_RUNTIME_DIR="$runtime"
export WAYLAND_DISPLAY=talko-wayland
export TALKO_WESTON_LOG="$runtime/weston.log"
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --socket="$WAYLAND_DISPLAY" \
  --config="$runtime/weston.ini" --debug --log="$TALKO_WESTON_LOG" --logger-scopes=log,proto \
  >"$runtime/weston.out" 2>&1 &
weston_pid=$!
# Ready once the desktop shell has drawn its background: its client asked for the shell global.
for _ in $(seq 1 100); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && grep -q "weston_desktop_shell@[0-9]*\.desktop_ready" "$TALKO_WESTON_LOG" 2>/dev/null && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
[ -S "$runtime/$WAYLAND_DISPLAY" ] || { echo "wayland_session: Weston did not start" >&2; cat "$runtime/weston.out" "$TALKO_WESTON_LOG" >&2; exit 1; }

export NO_AT_BRIDGE=1
export GDK_BACKEND=wayland
unset DISPLAY
dbus-run-session -- "$@"
