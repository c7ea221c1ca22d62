#!/usr/bin/env bash
# Installs what is missing, builds the dev, asan and tsan presets, and runs every suite:
# unit, protocol, capture, stress, page, integration, end-to-end, the benchmarks' smoke runs and
# the package test (the release .deb installed into a clean chroot) under dev, the suites
# labelled "sanitize" under ASan+UBSan and TSan, and the timed mutation runs labelled "fuzz"
# under ASan+UBSan (beside that suite's other tests). Tests labelled "manual" (full benchmarks) are
# left to be run by hand. Each suite starts the servers it needs
# (PulseAudio, the local HTTPS service, Xvfb, a D-Bus session) on private sockets and ports.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TALKO_JOBS:-$(nproc)}

stage() { printf '\n==== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }

stage "dependencies"
tools/deps.sh --with-node

status=0
for preset in dev asan tsan; do
  stage "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# Prints again, together, the output of every test that failed in this build, so it stands at
# the end of a long log instead of among the others' lines.
failed_output() {
  local log=build/$1/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0 }
       { block[++n] = $0 }
       /^Test Failed\.$/ { print "---- " name; for (i = 1; i <= n; i++) print block[i] }' "$log" | tail -n 400
}

failed=()
for preset in dev asan tsan; do
  stage "test $preset"
  if ! ctest --preset "$preset" -j "$jobs" --timeout 900; then
    status=1
    failed+=("$preset")
  fi
done

for preset in "${failed[@]}"; do
  stage "output of the failed $preset tests"
  failed_output "$preset"
done

stage "done"
exit $status
