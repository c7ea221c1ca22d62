#!/usr/bin/env python3
"""The page's web process killed in the middle of a meeting: the window loads the page again, the
page shows the running recording (stop button, live look, the recording's own length) within
2 s, and its stop button sends the meeting to the local service. Killed again and again within a
minute, the window shows the app's error page, which can still stop and send.

Real parts throughout: the app (with a console into its page) on Xvfb or Weston, WebKitGTK's own
web process, a PulseAudio daemon fed with tones, and the local service on the dev build's address
https://localhost:8443. Run as: isolated_network.sh {desktop_session.sh|wayland_session.sh}
python3 page_crash_test.py --app ... --service ... --cert-dir ..."""
import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from page_console import App, start_service, mm_ss, read  # noqa: E402
from testkit import SoundServer, wait_for  # noqa: E402

ARGS = None
DONE = "✓ Готово — встреча у вас в аккаунте."


class PageCrashTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-crash-")
        self.sound = SoundServer(self.work)
        self.service = start_service(ARGS.service, ARGS.cert_dir, self.work)
        self.app_log = os.path.join(self.work, "app.log")
        self.app = App(ARGS.app, self.sound.env, self.app_log)

    def tearDown(self):
        self.app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def wait_until_running_recording_shows(self, path):
        """Waits for the (re)loaded page at `path` to show the running recording; answers the
        state and how long it took."""
        killed_at = time.monotonic()

        def shown():
            state = self.app.page_state()
            ok = state and state["path"] == path and state["ready"] == "complete" and state["stop"]
            return state if ok else None
        state = wait_for(shown, f"the running recording on {path}", timeout=20, step=0.05)
        return state, time.monotonic() - killed_at

    def stop_and_expect_meeting(self, recorded_at_least):
        self.app.click("stopBtn")
        wait_for(lambda: (self.app.page_state() or {}).get("status") == DONE or None, "the done text", 60)
        meetings = self.service.meetings()
        self.assertEqual(len(meetings), 1, meetings)
        size = os.path.getsize(os.path.join(self.service.data, meetings[0]["id"] + ".wav"))
        # Mono 16-bit 48 kHz: the meeting spans the whole recording, crash included.
        self.assertGreater((size - 44) / 96000, recorded_at_least - 1.5)

    def test_a_killed_page_comes_back_within_2_s_showing_the_recording_and_sends_it(self):
        self.app.log_in_and_record(self.service)
        time.sleep(3)
        old = self.app.web_processes()
        self.app.kill_page_process()
        state, took = self.wait_until_running_recording_shows("/")
        print(f"the page came back {took:.2f} s after the kill", file=sys.stderr)
        self.assertLess(took, 2.0, f"the page came back after {took:.2f} s")
        self.assertNotEqual(self.app.web_processes(), old)
        self.assertTrue(state["live"], state)
        self.assertFalse(state["start"], state)
        self.assertEqual(state["status"], "Идёт запись… звук с микрофона")
        # The page's clock is the recording's, not one restarted at the reload.
        native = self.app.native_seconds()
        self.assertGreaterEqual(mm_ss(state["timer"]), 3, state)
        self.assertLessEqual(abs(mm_ss(self.app.page_state()["timer"]) - native), 1.5, (state, native))
        time.sleep(1.5)
        later = self.app.page_state()
        self.assertGreater(mm_ss(later["timer"]), mm_ss(state["timer"]), (state, later))

        self.stop_and_expect_meeting(recorded_at_least=native)

    def test_killed_again_and_again_the_error_page_can_still_stop_and_send(self):
        self.app.log_in_and_record(self.service)
        # The page is loaded again three times; the fourth end within a minute brings the error page.
        for _ in range(3):
            self.app.kill_page_process()
            self.wait_until_running_recording_shows("/")
        self.app.kill_page_process()
        state, _ = self.wait_until_running_recording_shows("/crashed.html")
        self.assertEqual(state["status"], "Запись встречи продолжается.")
        native = self.app.native_seconds()
        wait_for(lambda: abs(mm_ss(self.app.page_state()["timer"]) - self.app.native_seconds()) <= 1.5,
                 "the error page's timer to follow the recording", 5)
        self.stop_and_expect_meeting(recorded_at_least=native)
        self.assertFalse(self.app.page_state()["stop"])
        self.assertIn("keeps ending; showing the error page", read(self.app_log))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--cert-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
