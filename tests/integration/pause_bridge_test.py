#!/usr/bin/env python3
"""Pausing a recording through `talko bridge`, with a real sound server and the local service:
the computer plays a click train before the pause, another while paused and a third after it.
The stored WAV is the recorded stretches joined: no click of the paused train is in it, the two
others are, each on its side of the pause's place, and its length is the recorded time minus the
paused time (±0.3 s); recording_status holds its clock and says "paused". Each train's clicks are
short bursts of a pitch of its own, so a click is told by what it sounds like: under load a
player's underruns delay its clicks by unknown amounts, and where a click belongs could not be
told from the wall clock.

Run under tests/capture/with_pulse.sh or with_pipewire.sh: talko, the service script and the
development CA directory are the arguments."""
import math
import os
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(__file__))
import unsent_bridge_test  # noqa: E402
from unsent_bridge_test import Failure, ServiceTest, start_bridge  # noqa: E402

BEFORE, PAUSED, AFTER = 800.0, 2500.0, 1300.0  # Hz of the clicks played in each stretch
CLICK, PERIOD = 0.01, 0.25  # seconds: a click's length, and from one click to the next


def clicks(path, freqs):
    """The clicks in the WAV, in order: (seconds, index into freqs of the pitch it has)."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    x = memoryview(frames).cast("h")
    n = int(CLICK * rate)
    loud = 0.2 * max(max(x), -min(x), 1)
    found, i = [], 0
    while i < len(x) - n:
        if abs(x[i]) < loud:
            i += 1
            continue
        powers = []
        for f in freqs:
            coeff = 2 * math.cos(2 * math.pi * f / rate)
            s1 = s2 = 0.0
            for v in x[i:i + n]:
                s1, s2 = v / 32768 + coeff * s1 - s2, s1
            powers.append(s1 * s1 + s2 * s2 - coeff * s1 * s2)
        found.append((i / rate, powers.index(max(powers))))
        i += int(PERIOD / 2 * rate)  # past this click's burst
    return found, len(x) / rate


class PauseBridgeTest(ServiceTest):
    def setUp(self):
        super().setUp()
        self.bridge = start_bridge(self.env, self.service.api_base)
        self.players = []

    def tearDown(self):
        for p in self.players:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.bridge.close()
        super().tearDown()

    def play(self, freq):
        path = os.path.join(self.work, f"{int(freq)}.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", str(CLICK), "sine",
                        str(freq), "pad", "0", str(PERIOD - CLICK), "repeat", "119", "vol", "0.3"], check=True)
        player = subprocess.Popen(["paplay", "--latency-msec=30", "-d", "speaker", path])
        self.players.append(player)
        return player

    @staticmethod
    def hush(player):
        player.kill()
        player.wait()

    def test_the_paused_stretch_is_left_out_of_the_meeting(self):
        b = self.bridge
        self.assertIsNone(b.call("login", email=self.service.email, password=self.service.password))
        before = self.play(BEFORE)
        time.sleep(1.0)  # the sink settles
        self.assertIsNone(b.call("start_record"))
        started = time.monotonic()
        time.sleep(4.0)

        paused_at = time.monotonic()
        self.assertIsNone(b.call("pause_record"))
        self.hush(before)
        time.sleep(0.3)
        during = self.play(PAUSED)
        time.sleep(1.0)
        held = b.call("recording_status")
        time.sleep(1.0)
        still = b.call("recording_status")
        self.assertTrue(held["paused"] and still["paused"], (held, still))
        self.assertAlmostEqual(held["seconds"], still["seconds"], delta=0.05)
        time.sleep(0.5)
        self.hush(during)
        # The last train starts while still paused, so a player slow to start costs nothing of it.
        time.sleep(0.3)
        self.play(AFTER)
        time.sleep(0.5)
        resumed_at = time.monotonic()
        self.assertIsNone(b.call("resume_record"))
        self.assertFalse(b.call("recording_status")["paused"])
        time.sleep(4.0)
        stopped_at = time.monotonic()
        meeting = b.call("stop_record")
        self.assertNotIsInstance(meeting, Failure)

        path = os.path.join(self.work, "meeting.wav")
        with open(path, "wb") as f:
            f.write(self.service.stored(meeting["id"]))
        found, length = clicks(path, (BEFORE, PAUSED, AFTER))
        self.assertAlmostEqual(length, (stopped_at - started) - (resumed_at - paused_at), delta=0.3)

        self.assertFalse([t for t, k in found if k == 1], f"a paused click is in the file: {found}")
        # The first train up to the pause's place in the file (a new record stream may miss its
        # first second or two), then the last one: never the other way round.
        joint = paused_at - started
        firsts = [t for t, k in found if k == 0]
        lasts = [t for t, k in found if k == 2]
        self.assertGreaterEqual(len(firsts), 1.0 / PERIOD, f"the first train is missing: {found}")
        self.assertGreaterEqual(len(lasts), 2.0 / PERIOD, f"the last train is cut short: {found}")
        self.assertLessEqual(max(firsts), joint + 0.3, found)
        self.assertGreaterEqual(min(lasts), joint - 0.3, found)


if __name__ == "__main__":
    unsent_bridge_test.run_bridge_tests()
