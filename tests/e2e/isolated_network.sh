#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only a loopback interface, so the
# end-to-end tests can run the local service on the dev build's fixed port 8443 without
# meeting anything else on this machine. Needs root (as CI and the set-up commands run).
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' isolated_network "$@"
