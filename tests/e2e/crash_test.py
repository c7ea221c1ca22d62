#!/usr/bin/env python3
"""The desktop app killed in the middle of a meeting (kill -9), end to end: the app with a console
into its page (see meeting_test.py) under Xvfb, a real PulseAudio playing a tone to the speaker
and another to the microphone, and the local service on the dev build's port. A core taken of the
running app holds none of the meeting's audio. After the kill the keeper holds the meeting; the
next launch starts logged out, and once its account logs in the page's unsent line offers it as
saved after the crash; "Отправить" sends it, as long as it had got (at most a second lost), with
both tones. Run as: isolated_network.sh desktop_session.sh python3 crash_test.py ..."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import meeting_test  # noqa: E402
from proc_stat import all_processes, proc_stat  # noqa: E402
from testkit import SoundServer, wait_for  # noqa: E402

ARGS = None
SAVED = "Встреча сохранена после сбоя приложения"


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-e2e-crash-")
        self.sound = SoundServer(self.work)
        self.service = meeting_test.start_service(self.work)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def launch(self):
        app = meeting_test.App(ARGS.artifacts, self.sound)
        self.apps.append(app)
        return app

    def log_in(self, app):
        app.log_in(self.service.email, self.service.password)
        wait_for(lambda: app.shown("startBtn"), "the record screen", 30)

    def wav_windows(self, wav):
        """Stretches of the meeting's samples, long enough that none turns up anywhere by chance."""
        data = wav[44:]
        step = len(data) // 9
        return [data[k * step:k * step + 96] for k in range(1, 9)]

    def test_a_meeting_killed_mid_way_is_offered_after_the_next_login_and_its_audio_was_never_in_a_core(self):
        app = self.launch()
        self.log_in(app)
        app.click("startBtn")
        wait_for(lambda: app.status_if("Идёт запись"), "the recording on the page")
        time.sleep(8)
        recorded = app.js("return (await window.__TALKO__.invoke('recording_status', {})).seconds")
        core = os.path.join(self.work, "app-core")
        subprocess.run(["gcore", "-o", core, str(app.proc.pid)], check=True, capture_output=True, timeout=120)
        core = f"{core}.{app.proc.pid}"
        keeper = [s.pid for s in all_processes() if s.ppid == app.proc.pid and s.name == "talko-keeper"]
        self.assertEqual(len(keeper), 1)
        os.kill(app.proc.pid, signal.SIGKILL)
        app.proc.wait()
        self.assertIsNotNone(proc_stat(keeper[0]), "the keeper died with the app")

        again = self.launch()
        self.assertTrue(again.shown("loginBtn"), "a new launch starts logged out")
        self.log_in(again)
        wait_for(lambda: again.shown("unsent"), "the unsent line", 10)
        self.assertEqual(again.text("unsentText"), f"Не отправлено: 1 — {SAVED}")
        offered = again.js("return await window.__TALKO__.invoke('unsent_meetings', {})")
        self.assertGreaterEqual(offered[0]["seconds"], recorded - 1.0, offered)
        again.shot("crash-recovered")
        again.click("sendUnsentBtn")
        wait_for(lambda: again.status_if("Готово"), "the meeting sent", 60)
        [meeting] = self.service.meetings()
        wav = self.service.stored(meeting["id"])
        seconds = (len(wav) - 44) / 2 / 48000
        self.assertAlmostEqual(seconds, offered[0]["seconds"], delta=0.01)
        samples = memoryview(wav[44:]).cast("h")
        tail = samples[-48000 * 3:]
        for freq in (440.0, 1000.0):
            self.assertGreater(meeting_test.tone_power(tail, freq), 1e3, f"the {freq} Hz tone is missing")

        # The core of the running app was taken while the meeting lived in its memory: none of it.
        with open(core, "rb") as f:
            dumped = f.read()
        self.assertGreater(len(dumped), 1 << 20)
        for window in self.wav_windows(wav):
            self.assertNotIn(window, dumped, "the meeting's audio is in the app's core")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--ca", "--artifacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    meeting_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
