#!/usr/bin/env python3
"""CPU of a recording through `talko bridge` with the page's polling of recording_status (every
80 ms) and without it, side by side in one run, alternating rounds. Run under the capture
harness, which gives a speaker and a microphone; tones play on both:

    tests/capture/with_pulse.sh python3 tests/bench/meters/status_poll_cpu.py build/dev/app/talko [SECONDS]
"""
import json
import math
import os
import struct
import subprocess
import sys
import time

TALKO = sys.argv[1]
ROUND = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from proc_stat import TICK, proc_stat  # noqa: E402


def tone(path, hz, seconds=600, rate=48000):
    with open(path, "wb") as f:
        f.write(b"".join(struct.pack("<f", 0.3 * math.sin(2 * math.pi * hz * i / rate)) for i in range(rate)) *
                int(seconds))


def cpu_seconds(pid):
    return proc_stat(pid).cpu_ticks / TICK


def main():
    run = os.environ["TALKO_TEST_RUNTIME_DIR"]
    players = []
    for sink, hz in (("speaker", 440), ("micfeed", 1000)):
        raw = os.path.join(run, f"{sink}.raw")
        tone(raw, hz, seconds=max(60, int(ROUND * 8)))
        players.append(subprocess.Popen(["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                         "--channels=1", "--latency-msec=500", f"--device={sink}", raw]))
    time.sleep(1)
    bridge = subprocess.Popen([TALKO, "bridge", "--api-base", "https://127.0.0.1:9/api"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, bufsize=1)
    ids = iter(range(1, 10**9))

    def ask(cmd):
        n = next(ids)
        bridge.stdin.write(json.dumps({"id": n, "cmd": cmd}) + "\n")
        bridge.stdin.flush()
        return json.loads(bridge.stdout.readline())

    assert ask("start_record")["ok"]
    time.sleep(2)
    results = {"polled every 80 ms": [], "not polled": []}
    last = None
    for r in range(4):
        polled = r % 2 == 0
        c0, t0 = cpu_seconds(bridge.pid), time.monotonic()
        while time.monotonic() - t0 < ROUND:
            if polled:
                last = ask("recording_status")["value"]
                time.sleep(0.08)
            else:
                time.sleep(0.2)
        share = 100 * (cpu_seconds(bridge.pid) - c0) / (time.monotonic() - t0)
        results["polled every 80 ms" if polled else "not polled"].append(share)
    bridge.stdin.close()
    bridge.kill()
    for p in players:
        p.kill()
    print(f"last status: {json.dumps(last, ensure_ascii=False)}")
    for name, shares in results.items():
        print(f"{name:20s} CPU % of a core per round: " + ", ".join(f"{s:.2f}" for s in shares) +
              f"  (mean {sum(shares) / len(shares):.2f})")


if __name__ == "__main__":
    main()
