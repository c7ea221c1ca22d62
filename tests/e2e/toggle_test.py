#!/usr/bin/env python3
"""The recording toggle for keyboard shortcuts, end to end: `--toggle-recording` given to a second
launch reaches the running app, which starts a recording or stops and sends it exactly as the
page's buttons do (the page shows each state, the meeting reaches the local service); logged out
it only shows the login screen; a cold start with the flag starts the app on that screen. The app
is the one with a console into its page (see meeting_test.py), on X11 (desktop_session.sh) or
Weston (wayland_session.sh), with a real PulseAudio and the local service on the dev build's
port. Run as: isolated_network.sh desktop_session.sh|wayland_session.sh python3 toggle_test.py ..."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import meeting_test  # noqa: E402
from testkit import SoundServer, sh, wait_for  # noqa: E402

ARGS = None


class ConsoleApp(meeting_test.App):
    """The app and its page console; ready once the page is, on either display."""

    def __init__(self, sound, *flags):
        self.errors = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen([ARGS.app, *flags], env=sound.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.errors, text=True, bufsize=1)
        wait_for(lambda: self.js("return document.readyState === 'complete' && !!window.__TALKO__"), "the page")

    def recording(self):
        return self.js("return await window.__TALKO__.invoke('is_recording', {})")

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read()

    def stop(self):
        super().stop()
        self.errors.close()


class ToggleTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-toggle-")
        self.sound = SoundServer(self.work)
        self.service = meeting_test.start_service(self.work)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def toggle(self):
        """A second launch with the flag, as a keyboard shortcut runs it: it hands over and ends."""
        second = subprocess.run([ARGS.app, "--toggle-recording"], env=self.sound.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(self.app.proc.poll(), "the running app ended")

    def log_in(self):
        self.app.log_in(self.service.email, self.service.password)
        wait_for(lambda: self.app.shown("startBtn"), "the record screen", 30)

    def test_toggle_starts_and_stops_and_sends_a_recording_of_the_running_app(self):
        self.app = ConsoleApp(self.sound)
        # Logged out: the login screen stays, nothing records.
        self.toggle()
        time.sleep(1)
        self.assertTrue(self.app.shown("loginBtn"))
        self.assertFalse(self.app.recording())

        self.log_in()
        self.toggle()
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording on the page")
        self.assertTrue(self.app.shown("stopBtn"))
        self.assertTrue(self.app.recording())
        time.sleep(3)
        self.toggle()
        done = wait_for(lambda: self.app.status_if("Готово"), "the done text", 60)
        self.assertEqual(done, "✓ Готово — встреча у вас в аккаунте.")
        self.assertTrue(self.app.shown("startBtn"))
        [meeting] = self.service.meetings()
        self.assertGreater(meeting["duration_seconds"], 1.5)

    def test_only_the_apps_own_launcher_toggles_the_recording(self):
        self.app = ConsoleApp(self.sound)
        self.log_in()
        # Any program on the session bus can ask for the action: it is refused, and says so.
        sh("gdbus", "call", "--session", "--dest", "ru.talko.desktop", "--object-path", "/ru/talko/desktop",
           "--method", "org.gtk.Actions.Activate", "toggle-recording", "[]", "{}", env=self.sound.env)
        wait_for(lambda: "toggle the recording" in self.app.stderr(), "the refusal on stderr", 10)
        self.assertFalse(self.app.recording(), "a bare D-Bus call started a recording")
        self.assertTrue(self.app.shown("startBtn"))
        # The launcher, as a keyboard shortcut or the desktop's action runs it, still toggles.
        self.toggle()
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording on the page")

    def test_a_program_that_holds_the_id_first_does_not_stop_talko(self):
        squatter = subprocess.Popen([ARGS.squatter], env=self.sound.env, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(squatter.stdout.readline().strip(), "squatting")
            # Talko starts on its own, with its page, and says why; the squatter is asked nothing.
            self.app = ConsoleApp(self.sound, "--toggle-recording")
            wait_for(lambda: self.app.shown("loginBtn"), "the login screen")
            lines = [line for line in self.app.stderr().splitlines()
                     if line.startswith("talko-desktop:") and "ru.talko.desktop" in line]
            self.assertEqual(len(lines), 1, self.app.stderr())
            self.assertIn("starting on its own", lines[0])
        finally:
            squatter.terminate()
            asked = squatter.communicate(timeout=10)[0]
        self.assertEqual(asked, "", "a request went to the squatter")

    def test_a_cold_start_with_the_toggle_opens_on_the_login_screen_then_toggles(self):
        # Every start begins logged out, so the first toggle can only show the login screen.
        self.app = ConsoleApp(self.sound, "--toggle-recording")
        wait_for(lambda: self.app.shown("loginBtn"), "the login screen")
        self.assertFalse(self.app.recording())
        self.log_in()
        self.toggle()
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording on the page")
        time.sleep(2)
        self.toggle()
        wait_for(lambda: self.app.status_if("Готово"), "the done text", 60)
        self.assertEqual(len(self.service.meetings()), 1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--ca", "--squatter"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    meeting_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
