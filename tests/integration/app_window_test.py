#!/usr/bin/env python3
"""The built desktop app in a real X session: window size, title and fixed size, the ways it
ends (close button, Ctrl+W, Ctrl+Q) with status 0, and status 101 without a display.
Run inside tests/support/desktop_session.sh."""
import argparse
import os
import subprocess
import sys
import time
import unittest

ARGS = None
TITLE = "Talko — запись встреч"


def sh(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30)


class App:
    def __init__(self):
        self.proc = subprocess.Popen([ARGS.app], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.window = None
        deadline = time.time() + 60
        while time.time() < deadline and self.proc.poll() is None:
            ids = sh("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "Talko").stdout.split()
            if ids:
                self.window = ids[0]
                break
            time.sleep(0.1)
        if not self.window:
            self.kill()
            raise AssertionError("the window did not appear")

    def geometry(self):
        out = sh("xdotool", "getwindowgeometry", "--shell", self.window).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def wait(self, timeout=15):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the app did not end")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class AppWindowTest(unittest.TestCase):
    def test_window_is_fixed_at_380_by_520_and_closing_it_exits_0(self):
        app = App()
        try:
            self.assertEqual(sh("xdotool", "getwindowname", app.window).stdout.strip(), TITLE)
            self.assertEqual(app.geometry(), (380, 520))
            hints = sh("xprop", "-id", app.window, "WM_NORMAL_HINTS").stdout
            self.assertIn("minimum size: 380 by 520", hints)
            self.assertIn("maximum size: 380 by 520", hints)
            # The page has painted once the logo tile's indigo shows at its left edge.
            os.makedirs(ARGS.artifacts, exist_ok=True)
            shot = os.path.join(ARGS.artifacts, "window.png")
            deadline = time.time() + 30
            while True:
                sh("import", "-window", app.window, shot)
                r, g, b = (int(v) for v in sh("convert", shot, "-format", "%[fx:int(255*p{26,45}.r)] "
                                              "%[fx:int(255*p{26,45}.g)] %[fx:int(255*p{26,45}.b)]", "info:").stdout.split())
                if b > r + 40 and b > g + 40:
                    break
                self.assertLess(time.time(), deadline, "the page never painted its logo")
                time.sleep(0.2)

            sh("xdotool", "windowsize", app.window, "640", "700")
            time.sleep(0.5)
            self.assertEqual(app.geometry(), (380, 520), "the window must keep its size after a resize request")

            sh(ARGS.close_tool, app.window)
            self.assertEqual(app.wait(), 0)
        finally:
            app.kill()

    def test_keyboard_shortcuts_end_the_app_with_status_0(self):
        for keys in ("ctrl+w", "ctrl+q"):
            with self.subTest(keys=keys):
                app = App()
                try:
                    sh("xdotool", "windowfocus", "--sync", app.window)
                    sh("xdotool", "key", "--clearmodifiers", keys)
                    self.assertEqual(app.wait(), 0)
                finally:
                    app.kill()

    def test_without_a_display_startup_fails_with_101_and_one_line(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([ARGS.app], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("cannot open display", lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
