#!/usr/bin/env python3
"""Where a recording through `talko bridge` puts clicks that paplay plays, as a user would try it:
a 5 ms click every 3 s, `paplay --latency-msec=30`, started DELAY seconds after start_record.

    two:  2 kHz clicks to the output ("speaker") and 1 kHz clicks to the microphone's sink
          ("micfeed"), from two players started together
    one:  one player into a combine sink of both, so the two copies are one moment by construction

Prints each copy's onsets in the uploaded WAV and their offsets. Run under the capture harness:

    tests/capture/with_pulse.sh python3 tests/bench/timeline/paplay_click_offsets.py build/dev/app/talko two 0.5
"""
import math
import os
import struct
import subprocess
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from bridge_client import Bridge  # noqa: E402
from local_service import LocalService  # noqa: E402

RATE = 48000


def click_train(path, hz, clicks=6, period=3.0):
    frames = bytearray()
    for i in range(int(RATE * period * clicks)):
        t = (i % int(RATE * period)) / RATE
        v = 0.5 * math.sin(2 * math.pi * hz * t) if t < 0.005 else 0.0
        frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def goertzel(seg, hz):
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for v in seg:
        s1, s2 = v + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def onsets(x, hz, other=None, win=480, gap=RATE):
    """Starts of the clicks of `hz` (stronger than `other` there), at most one per `gap` samples."""
    out, last = [], -10**9
    for i in range(0, len(x) - win, win // 4):
        e = goertzel(x[i:i + win], hz)
        if e > 1e9 and (other is None or e > 4 * goertzel(x[i:i + win], other)) and i - last > gap:
            out.append(i / RATE)
            last = i
    return out


def main():
    talko, mode, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    work = os.environ["TALKO_TEST_RUNTIME_DIR"]
    if mode == "one":
        subprocess.run(["pactl", "load-module", "module-combine-sink", "sink_name=both", "slaves=speaker,micfeed"],
                       check=True, capture_output=True)
        click_train(f"{work}/both.wav", 1500)
        plays = [("both", f"{work}/both.wav")]
    else:
        click_train(f"{work}/sys.wav", 2000)
        click_train(f"{work}/mic.wav", 1000)
        plays = [("speaker", f"{work}/sys.wav"), ("micfeed", f"{work}/mic.wav")]
    service = LocalService(os.path.join(REPO, "tools", "dev_service", "talko_dev_service.py"), f"{work}/meetings")
    bridge = Bridge(talko, service.api_base, dict(os.environ))
    try:
        assert bridge.call("login", email=service.email, password=service.password) is None
        assert bridge.call("start_record") is None
        time.sleep(delay)
        players = [subprocess.Popen(["paplay", "--latency-msec=30", "-d", sink, path]) for sink, path in plays]
        for p in players:
            p.wait()
        time.sleep(0.5)
        bridge.call("stop_record")
        raw = service.stored(service.meetings()[-1]["id"])[44:]
    finally:
        bridge.close()
        service.stop()
    x = struct.unpack(f"<{len(raw) // 2}h", raw)
    print(f"players started {delay:.1f} s after start_record; WAV {len(x) / RATE:.3f} s")
    if mode == "one":
        # Both copies are 1.5 kHz: copies more than 15 ms apart show as two onsets of one click;
        # closer ones (and a click's own ringing) as one.
        print("onsets:", [round(t, 3) for t in onsets(x, 1500, gap=720)])
    else:
        mic, system = onsets(x, 1000, 2000), onsets(x, 2000, 1000)
        print("microphone copies:", [round(t, 3) for t in mic])
        print("system copies:    ", [round(t, 3) for t in system])


if __name__ == "__main__":
    main()
