#!/usr/bin/env python3
"""Minimized and brought back in the middle of a meeting: the recording goes on, the page stops
drawing and asking while nobody can see it, and shown again its timer is right at once and its
motion resumes. Where a test can give the focus (Xvfb, GNOME Shell) also: another window focused,
the motion holds still while the clock goes on. Weston's headless backend has no seat, so nothing
is ever focused there: the page stays at the level of a window in the background.

Real parts: the app with a console into its page on Xvfb, Weston or a headless GNOME Shell, a
PulseAudio daemon fed with tones, the local service on the dev build's address. Run as:
isolated_network.sh {desktop_session.sh|wayland_session.sh|gnome_session.sh} python3
window_attention_test.py --app ... --service ... --cert-dir ..."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import gnome_shell  # noqa: E402
from page_console import App, mm_ss, start_service  # noqa: E402
from testkit import SoundServer, sh, wait_for  # noqa: E402

ARGS = None


class X11:
    """Xvfb without a window manager: the test gives the focus; minimized is unmapped."""

    can_focus = True

    def __init__(self, app):
        self.app = app

    def window(self):
        return wait_for(lambda: sh("xdotool", "search", "--onlyvisible", "--pid", str(self.app.proc.pid), "--name",
                                   "Talko", check=False).split()[:1], "the window")[0]

    def focus_app(self):
        sh("xdotool", "windowfocus", "--sync", self.window())

    def focus_other(self):
        other = subprocess.Popen(["xmessage", "-geometry", "+500+100", "another window"])
        window = wait_for(lambda: sh("xdotool", "search", "--onlyvisible", "--classname", "xmessage",
                                     check=False).split()[:1], "another window")[0]
        sh("xdotool", "windowfocus", "--sync", window)
        return other

    def minimize(self):
        sh("xdotool", "windowunmap", "--sync", self.window())


class Weston:
    """Weston headless: no seat, so no focus; the app minimizes its own window."""

    can_focus = False

    def __init__(self, app):
        self.app = app

    def minimize(self):
        self.app.window("iconify")


class Gnome:
    """GNOME Shell headless, driven as a user would: activate, minimize. A minimized window stays
    mapped there: only its frames stop."""

    can_focus = True

    def __init__(self, app):
        self.app = app
        wait_for(lambda: gnome_shell.has_window(app.proc.pid), "the window")

    def focus_app(self):
        gnome_shell.activate(self.app.proc.pid)

    def focus_other(self):
        other = gnome_shell.other_window()
        gnome_shell.activate(other.pid)
        return other

    def minimize(self):
        gnome_shell.minimize(self.app.proc.pid)


def desktop_of(app):
    if "TALKO_COMPOSITOR_PID" in os.environ:
        return Gnome(app)
    return Weston(app) if os.environ.get("GDK_BACKEND") == "wayland" else X11(app)


class WindowAttentionTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-attention-")
        self.sound = SoundServer(self.work)
        self.service = start_service(ARGS.service, ARGS.cert_dir, self.work)
        self.app = App(ARGS.app, self.sound.env, os.path.join(self.work, "app.log"))
        self.desktop = desktop_of(self.app)
        self.others = []

    def tearDown(self):
        self.app.stop()
        for p in self.others:
            p.kill()
            p.wait()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def attention(self):
        return self.app.try_js("return (await import('/motion.js')).attentionLevel()")

    def wave(self):
        return self.app.try_js("return [...document.querySelectorAll('#wave span')].map((e) => e.style.transform).join()")

    def poses(self, seconds):
        """How many distinct poses the wave takes over `seconds`, sampled every 50 ms."""
        seen = set()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            seen.add(self.wave())
            time.sleep(0.05)
        return len(seen)

    def timer_matches_recording(self):
        state = self.app.page_state()
        return abs(mm_ss(state["timer"]) - self.app.native_seconds()) <= 1.2

    def focus_app(self):
        self.desktop.focus_app()
        wait_for(lambda: self.attention() == "focused" or None, "the page told it is focused", 10)

    def test_minimized_mid_meeting_the_page_rests_and_comes_back_right(self):
        self.app.log_in_and_record(self.service)
        if self.desktop.can_focus:
            self.focus_app()
            self.assertGreater(self.poses(0.6), 4, "the wave moves in front")
            # Another window takes the focus: the motion holds still, the clock goes on.
            self.others.append(self.desktop.focus_other())
            wait_for(lambda: self.attention() == "background" or None, "the page told it is in the background", 10)
            time.sleep(0.2)
            self.assertEqual(self.poses(0.6), 1, "the motion holds still in the background")
            before = self.app.page_state()["timer"]
            time.sleep(1.5)
            self.assertNotEqual(self.app.page_state()["timer"], before, "the clock goes on in the background")
            self.focus_app()
        else:
            wait_for(lambda: self.attention() == "background" or None, "the page told it is not focused", 10)
            self.assertEqual(self.poses(0.6), 1, "the motion holds still in the background")

        # Minimized: within the probe's few seconds the page is told and draws nothing.
        self.desktop.minimize()
        wait_for(lambda: self.attention() == "hidden" or None, "the page told it is hidden", 5, 0.1)
        frozen = self.app.page_state()
        time.sleep(3)
        self.assertEqual(self.app.page_state()["timer"], frozen["timer"], "a hidden page does not redraw its clock")
        self.assertEqual(self.poses(0.5), 1)
        self.assertTrue(self.app.try_js("return await window.__TALKO__.invoke('is_recording', {})"))

        # Brought back as the tray's "open" does: the timer is the recording's own at once, and
        # the motion resumes.
        self.app.window("present")
        shown_at = time.monotonic()
        wait_for(lambda: self.attention() != "hidden" or None, "the page told it shows", 5, 0.05)
        wait_for(self.timer_matches_recording, "the timer to be right", 2, 0.05)
        self.assertLess(time.monotonic() - shown_at, 2.5)
        self.assertGreater(mm_ss(self.app.page_state()["timer"]), mm_ss(frozen["timer"]) + 2)
        if self.desktop.can_focus:
            self.focus_app()
            self.assertGreater(self.poses(0.6), 4, "the wave moves again")
        self.assertTrue(self.app.try_js("return await window.__TALKO__.invoke('is_recording', {})"))
        self.assertTrue(self.app.page_state()["stop"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--cert-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
