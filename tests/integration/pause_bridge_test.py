#!/usr/bin/env python3
"""Pausing a recording through `talko bridge`, with a real sound server and the local service:
the computer plays one tone before the pause, another while paused and a third after it. The
stored WAV is the recorded stretches joined: the paused tone is absent, the two others present in
that order, and its length is the recorded time minus the paused time (±0.3 s); recording_status
holds its clock and says "paused". (Tones, not a click train: under load a player's underruns
delay its clicks by unknown amounts, so where a click belongs cannot be told from the wall clock;
a tone per stretch is placed by what is played when.)

Run under tests/capture/with_pulse.sh or with_pipewire.sh: talko, the service script and the
development CA directory are the arguments."""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
import unsent_bridge_test  # noqa: E402
from unsent_bridge_test import Failure, start_bridge, start_service  # noqa: E402

ARGS = None
BEFORE, PAUSED, AFTER = 800.0, 2500.0, 1300.0  # Hz of the tone played in each stretch
WINDOW = 0.25  # seconds of each measured piece


def tone_powers(path, freqs):
    """For each WINDOW-long piece of the WAV, the power at each frequency (Goertzel)."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    x = memoryview(frames).cast("h")
    n = int(WINDOW * rate)
    out = []
    for start in range(0, len(x) - n + 1, n):
        piece = x[start:start + n]
        row = []
        for f in freqs:
            coeff = 2 * math.cos(2 * math.pi * f / rate)
            s1 = s2 = 0.0
            for v in piece:
                s1, s2 = v / 32768 + coeff * s1 - s2, s1
            row.append((s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n))
        out.append(row)
    return out, len(x) / rate


class PauseBridgeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-pause-")
        self.service = start_service(os.path.join(self.work, "meetings"))
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")
        self.bridge = start_bridge(self.env, self.service.api_base)
        self.players = []

    def tearDown(self):
        for p in self.players:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.bridge.close()
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def play(self, freq):
        path = os.path.join(self.work, f"{int(freq)}.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "30", "sine", str(freq),
                        "vol", "0.3"], check=True)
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
        # The last tone starts while still paused, so a player slow to start costs nothing of it.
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
        powers, length = tone_powers(path, (BEFORE, PAUSED, AFTER))
        self.assertAlmostEqual(length, (stopped_at - started) - (resumed_at - paused_at), delta=0.3)

        loudest = max(max(row[0], row[2]) for row in powers)
        self.assertGreater(loudest, 1e-4, "neither recorded tone reached the file")
        # A tone 30 dB under the loudest piece counts as heard: a busy machine's players underrun
        # and leave holes and quiet pieces, while a tone that is absent is 60 dB down or more.
        heard = [[p > 1e-3 * loudest for p in row] for row in powers]
        self.assertFalse(any(row[1] for row in heard), f"the paused tone is in the file: {powers}")
        # The first tone up to the pause's place in the file (a new record stream may miss its
        # first second or two), then the last one: never the other way round.
        joint = (paused_at - started) / WINDOW
        firsts = [i for i, row in enumerate(heard) if row[0]]
        lasts = [i for i, row in enumerate(heard) if row[2]]
        self.assertTrue(firsts and lasts, f"a recorded tone is missing: {powers}")
        self.assertLessEqual(max(firsts), joint + 1, firsts)
        self.assertGreaterEqual(min(lasts), joint - 1, lasts)
        self.assertGreaterEqual(len(lasts), 2.0 / WINDOW, f"the last tone is cut short: {powers}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--talko", "--service", "--cert-dir"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unsent_bridge_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
