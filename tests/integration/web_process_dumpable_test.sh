#!/usr/bin/env bash
# The window's web processes and WebKit's network process make themselves non-dumpable, as the
# app's own process does: the app runs under strace in a desktop session, and every
# WebKitWebProcess and WebKitNetworkProcess it starts must call prctl(PR_SET_DUMPABLE, 0) before
# the test gives up. Usage, inside desktop_session.sh: web_process_dumpable_test.sh APP
set -euo pipefail
app=${1:?app}
work=$(mktemp -d)
trace="$work/trace"
tracer=
cleanup() {
  # strace ends with the app, whose pid the shell below wrote before it became the app.
  [ -s "$work/app.pid" ] && kill "$(cat "$work/app.pid")" 2>/dev/null || true
  [ -n "$tracer" ] && wait "$tracer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

strace -f -qq -e trace=execve,prctl -o "$trace" sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/app.pid" "$app" \
  >/dev/null 2>&1 &
tracer=$!

web_processes() {
  [ -f "$trace" ] || return 0
  awk '/execve\(".*\/WebKit(Web|Network)Process"/ && / = 0$/ {print $1}' "$trace"
}
network_processes() {
  [ -f "$trace" ] || { echo 0; return; }
  grep -c 'execve(".*/WebKitNetworkProcess".* = 0$' "$trace" || true
}
non_dumpable() { grep -q "^$1 *prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE) = 0" "$trace"; }

for _ in $(seq 300); do
  pids=$(web_processes)
  if [ -n "$pids" ] && [ "$(network_processes)" -gt 0 ]; then
    done=yes
    for p in $pids; do non_dumpable "$p" || done=no; done
    [ "$done" = yes ] && { echo "web and network processes non-dumpable: $pids"; exit 0; }
  fi
  sleep 0.1
done
echo "web and network processes started: ${pids:-none}; some never made themselves non-dumpable"
grep -E 'execve\(".*WebKit|PR_SET_DUMPABLE' "$trace" | head -20
exit 1
