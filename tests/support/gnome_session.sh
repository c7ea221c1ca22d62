#!/usr/bin/env bash
# Runs a command inside a private, headless GNOME Shell session on Wayland: one 1280 × 800 virtual
# monitor drawn in software, its own mount namespace (hiding /run/systemd, so the shell does not
# look for logind, and /run/dbus, for a system bus of its own), its own HOME, runtime directory and
# session bus. The shell runs in unsafe mode (a small extension), so the command can drive it
# through org.gnome.Shell.Eval. The command gets WAYLAND_DISPLAY, GDK_BACKEND=wayland and
# TALKO_COMPOSITOR_PID (the shell's pid). Everything started here is stopped when the command
# ends. Needs root (a mount namespace). Usage: gnome_session.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${1:-}" != "--inside-namespace" ] && [ "${1:-}" != "--inside-session" ]; then
  exec unshare -m --propagation private "$0" --inside-namespace "$@"
fi

if [ "$1" = "--inside-namespace" ]; then
  shift
  mount -t tmpfs tmpfs /run/systemd 2>/dev/null || true
  mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus
  runtime=$(mktemp -d /tmp/talko-gnome.XXXXXX)
  chmod 700 "$runtime"
  system_bus_pid=$(dbus-daemon --system --fork --print-pid)
  cleanup() {
    kill "$system_bus_pid" 2>/dev/null || true
    rm -rf "$runtime"
  }
  trap cleanup EXIT
  export HOME="$runtime/home" XDG_RUNTIME_DIR="$runtime"
  extension="$HOME/.local/share/gnome-shell/extensions/talko-unsafe-mode@talko.test"
  mkdir -p "$extension"
  cat >"$extension/metadata.json" <<'JSON'
{"uuid": "talko-unsafe-mode@talko.test", "name": "Unsafe mode for tests", "description": "Lets a test session use org.gnome.Shell.Eval", "shell-version": ["43"]}
JSON
  cat >"$extension/extension.js" <<'JS'
function init() {
  return {
    enable() { global.context.unsafe_mode = true; },
    disable() { global.context.unsafe_mode = false; },
  };
}
JS
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" --inside-session "$@"
  exit $?
fi

shift  # --inside-session
gsettings set org.gnome.shell enabled-extensions "['talko-unsafe-mode@talko.test']"
export NO_AT_BRIDGE=1
gnome-shell --wayland --headless --virtual-monitor 1280x800 --no-x11 --wayland-display=wl-gnome \
  >"$XDG_RUNTIME_DIR/gnome-shell.log" 2>&1 &
shell_pid=$!
trap 'kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null' EXIT
eval_js() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>/dev/null
}
for _ in $(seq 1 300); do
  eval_js "1" | grep -q "(true," && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
eval_js "1" | grep -q "(true," || { echo "gnome_session: GNOME Shell did not start" >&2; cat "$XDG_RUNTIME_DIR/gnome-shell.log" >&2; exit 1; }
# It starts in the overview.
eval_js "Main.overview.hide()" >/dev/null
export WAYLAND_DISPLAY=wl-gnome GDK_BACKEND=wayland TALKO_COMPOSITOR_PID=$shell_pid
"$@"
