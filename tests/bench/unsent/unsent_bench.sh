#!/usr/bin/env bash
# Memory held by an unsent meeting and the upload's progress reports, for a meeting of SECONDS
# (default one hour), against the local service on a free port.
#
#   unsent_bench.sh BENCH_BINARY [SECONDS]
set -euo pipefail
bench=$1
seconds=${2:-3600}
repo=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source=../../support/dev_service.sh
source "$repo/tests/support/dev_service.sh"
start_dev_service "$repo/tools/dev_service/talko_dev_service.py" "$repo/build/devca"
printf '%s\n' "$password" | "$bench" "$seconds" "https://localhost:$port/api" "$repo/build/devca/ca.pem" "$email"
