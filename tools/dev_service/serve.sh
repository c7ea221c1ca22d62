#!/usr/bin/env bash
# Starts the local Talko-compatible service on https://localhost:8443 (the dev build's API_BASE
# and web app), with the development CA under build/devca. Extra arguments go to the service,
# e.g. --port 0 or --data-dir DIR; see talko_dev_service.py --help.
set -euo pipefail
exec python3 "$(dirname "$0")/talko_dev_service.py" "$@"
