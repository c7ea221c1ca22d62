#!/usr/bin/env python3
"""Stop to "Готово" through `talko bridge`: how long stop_record takes to answer (capture ended, the
mix's tail, the WAV finished, the upload to the local service and its answer) after meetings of
a given length, for one or more builds side by side, alternating which goes first.

  with_pulse.sh python3 tests/bench/keeper/stop_to_done.py --service tools/dev_service/talko_dev_service.py \
      --cert-dir build/devca [--seconds 20] [--rounds 3] TALKO [TALKO...]"""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import Bridge, Failure  # noqa: E402
from local_service import LocalService  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--service", required=True)
    ap.add_argument("--cert-dir", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("talko", nargs="+")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="talko-stop-bench-") as work:
        service = LocalService(a.service, os.path.join(work, "meetings"), a.cert_dir)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={work}/no-system-bus")
        times = {t: [] for t in a.talko}
        try:
            for rnd in range(a.rounds):
                order = a.talko if rnd % 2 == 0 else list(reversed(a.talko))
                for talko in order:
                    b = Bridge(talko, service.api_base, env)
                    assert b.call("login", email=service.email, password=service.password) is None
                    assert b.call("start_record") is None
                    time.sleep(a.seconds)
                    t0 = time.monotonic()
                    answer = b.call("stop_record")
                    ms = (time.monotonic() - t0) * 1000
                    b.close()
                    if isinstance(answer, Failure):
                        sys.exit(f"{talko}: {answer}")
                    times[talko].append(ms)
                    print(f"round {rnd + 1} {talko}: {ms:.1f} ms", flush=True)
        finally:
            service.stop()
        for talko, ms in times.items():
            print(f"median stop to Готово after {a.seconds:.0f} s: {statistics.median(ms):.1f} ms  {talko}")


if __name__ == "__main__":
    main()
