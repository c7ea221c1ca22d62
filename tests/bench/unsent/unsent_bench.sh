#!/usr/bin/env bash
# Memory held by an unsent meeting and the upload's progress reports, for a meeting of SECONDS
# (default one hour), against the local service on a free port.
#
#   unsent_bench.sh BENCH_BINARY [SECONDS]
set -euo pipefail
bench=$1
seconds=${2:-3600}
repo=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 "$repo/tools/dev_service/talko_dev_service.py" --port 0 --quiet --cert-dir "$repo/build/devca" \
  --data-dir "$work/meetings" >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do grep -q "^listening on " "$work/service.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on https:\/\/localhost://p' "$work/service.out")
password=$(sed -n 's/^demo account: [^ ]* \/ //p' "$work/service.out")
email=$(sed -n 's/^demo account: \([^ ]*\) .*/\1/p' "$work/service.out")
printf '%s\n' "$password" | "$bench" "$seconds" "https://localhost:$port/api" "$repo/build/devca/ca.pem" "$email"
