# Sourced by test scripts that talk to the local Talko service: makes a scratch folder $work,
# removed at exit together with the service, and defines start_dev_service.
work=$(mktemp -d)
service_pid=
stop_dev_service() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_dev_service EXIT

# start_dev_service SERVICE_SCRIPT CERT_DIR: the service on a free port, keeping its meetings in
# $work/meetings; sets port, email and password (the demo account it prints).
start_dev_service() {
  # The service makes its log readable by its owner only before writing the password in.
  python3 "$1" --port 0 --quiet --cert-dir "$2" --data-dir "$work/meetings" --log "$work/service.out" &
  service_pid=$!
  for _ in $(seq 100); do grep -q "^listening on " "$work/service.out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^listening on https:\/\/localhost://p' "$work/service.out")
  password=$(sed -n 's/^demo account: [^ ]* \/ //p' "$work/service.out")
  email=$(sed -n 's/^demo account: \([^ ]*\) .*/\1/p' "$work/service.out")
}
