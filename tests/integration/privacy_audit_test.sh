#!/usr/bin/env bash
# Privacy audit of a meeting's whole life through `talko bridge`: log in, record, stop, upload to
# the local service, all under strace. Passes when the process made itself non-dumpable and
# opened no file for writing (nor created, renamed, linked or truncated one): the audio lives in
# memory and on the wire only.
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
opened=$(grep -cE 'open(at2?)?\(' "$work/trace" || true)
echo "audited $opened opens; none for writing: $((1 - fail))"
exit $fail
