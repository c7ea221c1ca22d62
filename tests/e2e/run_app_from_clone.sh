#!/usr/bin/env bash
# The README's run command as a new user meets it: a fresh clone of this checkout's committed
# state, and `tools/run_app.sh --smoke` run there in a network namespace of its own (the app is
# started, logs in with the demo account, records 3 s, sends it, and quits). Installed packages
# are reused; when ccache is at hand the clone's build takes what this checkout's build left in
# it. Usage: run_app_from_clone.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1")
work=$2
here=$(dirname "$(realpath "$0")")

rm -rf "$work"
mkdir -p "$work"
clone="$work/clone"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git clone --quiet --no-hardlinks "$source_dir" "$clone"
  echo "run_app_from_clone: cloned $(git -C "$clone" log -1 --format='%h %s')"
else
  # A tree without its history (an exported archive): what a clone would hold, and nothing made.
  mkdir -p "$clone"
  tar -C "$source_dir" --exclude=./build --exclude=./artifacts --exclude=./node_modules -cf - . | tar -C "$clone" -xf -
  echo "run_app_from_clone: copied the tree (no git history here)"
fi

if command -v ccache >/dev/null 2>&1; then
  # Paths below the source directory are hashed relative to it, so the clone's objects are the
  # ones this checkout's build made wherever the two trees agree.
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$source_dir CCACHE_NOHASHDIR=1
fi
# Nothing of this session's desktop, sound server or browser profile reaches the clone's run.
unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME/.config/pulse" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo "autospawn = no" >"$HOME/.config/pulse/client.conf"

cd "$clone"
start=$(date +%s)
"$here/isolated_network.sh" tools/run_app.sh --smoke
echo "run_app_from_clone: the run command's smoke path passed in $(($(date +%s) - start)) s"
