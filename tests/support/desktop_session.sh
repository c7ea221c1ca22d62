#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display (a free number chosen
# by the server), its own D-Bus session bus and runtime directory. Everything started here is
# stopped when the command ends. Usage: desktop_session.sh COMMAND [ARGS...]
set -euo pipefail
runtime=$(mktemp -d /tmp/talko-session.XXXXXX)
chmod 700 "$runtime"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

exec 3<> "$runtime/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display=$(head -n1 "$runtime/displayfd" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "desktop_session: Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
exec 3>&-

export DISPLAY=":$display"
export XDG_RUNTIME_DIR="$runtime"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
dbus-run-session -- "$@"
