#!/usr/bin/env bash
# Privacy audit of a meeting's whole life through `talko bridge`: log in, record, stop, upload to
# the local service, all under strace (the keeper that holds the meeting's memfd too). Passes
# when the process made itself non-dumpable and opened no file for writing (nor created, renamed,
# linked or truncated one): the audio lives in memory and on the wire only. Then, run as an
# unprivileged user, neither the bridge nor its keeper can be attached by another process of
# that user, and both are non-dumpable (their /proc files belong to root).
#
#   with_pulse.sh privacy_audit_test.sh TALKO SERVICE_SCRIPT CERT_DIR
set -euo pipefail
talko=$1 service=$2 cert_dir=$3
# shellcheck source=../support/dev_service.sh
source "$(dirname "$0")/../support/dev_service.sh"
start_dev_service "$service" "$cert_dir"

{
  printf '{"id":1,"cmd":"login","args":{"email":"%s","password":"%s"}}\n' "$email" "$password"
  sleep 1
  echo '{"id":2,"cmd":"start_record"}'
  sleep 3
  echo '{"id":3,"cmd":"stop_record"}'
} | strace -f -qq -o "$work/trace" \
  -e trace=prctl,open,openat,openat2,creat,truncate,rename,renameat,renameat2,link,linkat,symlink,symlinkat,mknod,mknodat \
  "$talko" bridge --api-base "https://localhost:$port/api" >"$work/answers"

fail=0
if ! grep -q '"id":3,"ok":true,"value":{.*"file_name":"meeting.wav"' "$work/answers"; then
  echo "the meeting did not reach the service:"; cat "$work/answers"; fail=1
fi
if ! grep -q 'prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE) = 0' "$work/trace"; then
  echo "the process did not make itself non-dumpable"; fail=1
fi
# Every call that could put bytes in a file by name. Failed attempts count too: they show an
# intent. (ftruncate is left out: the sound server client sizes its shared memory, a memfd, with it.)
writes=$(grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE|creat\(|truncate\(|rename|link\(|linkat\(|mknod' "$work/trace" || true)
if [[ -n $writes ]]; then
  echo "files opened or made for writing:"; echo "$writes"; fail=1
fi
if ! grep -q 'prctl(PR_SET_NAME, "talko-keeper"' "$work/trace"; then
  echo "no keeper ran beside the bridge"; fail=1
fi

# As nobody: a bridge idling with its keeper, and another process of the same user trying to
# attach to each.
user=65534
as_user=(setpriv --reuid=$user --regid=$user --clear-groups --inh-caps=-all)
# Its input stays open (the shell holds the pipe's other end) until the checks are done.
mkfifo "$work/nobody.in"
DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent HOME=/nonexistent "${as_user[@]}" \
  "$talko" bridge --api-base "https://localhost:$port/api" <"$work/nobody.in" >/dev/null 2>"$work/nobody.err" &
bridge=$!
exec 3>"$work/nobody.in"
for _ in $(seq 100); do
  keeper=$(pgrep -P "$bridge" -x talko-keeper || true)
  [[ -n $keeper ]] && break
  sleep 0.1
done
if [[ -z ${keeper:-} ]]; then
  echo "the bridge run as another user started no keeper:"; cat "$work/nobody.err"; fail=1
else
  for pid in "$bridge" "$keeper"; do
    owner=$(stat -c %u "/proc/$pid/status")
    if [[ $owner != 0 ]]; then
      echo "process $pid ($(cat /proc/$pid/comm)) is dumpable: its /proc files belong to $owner"; fail=1
    fi
    if "${as_user[@]}" strace -qq -o /dev/null -p "$pid" -e trace=none 2>"$work/attach.err" & then
      sleep 0.5
      kill $! 2>/dev/null && { echo "process $pid could be attached by its own user"; fail=1; }
      wait $! 2>/dev/null || true
    fi
  done
  echo "bridge $bridge and keeper $keeper: not dumpable, not attachable by their user"
fi
exec 3>&-
wait "$bridge" || { echo "the bridge run as another user failed:"; cat "$work/nobody.err"; fail=1; }

opened=$(grep -cE 'open(at2?)?\(' "$work/trace" || true)
echo "audited $opened opens; none for writing: $((1 - fail))"
exit $fail
