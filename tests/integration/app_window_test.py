#!/usr/bin/env python3
"""The built desktop app in a real window: title, identity, the page at exactly 380 × 520 and a
window that keeps that size, the ways it ends with status 0, and status 101 without a display.
Run inside tests/support/desktop_session.sh (X11: every case, keyboard included) or
tests/support/wayland_session.sh (Weston, which has no seat: what needs no input)."""
import argparse
import configparser
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import window_probe  # noqa: E402
from testkit import sh, wait_for  # noqa: E402
from wayland_proxy import WaylandProxy  # noqa: E402

ARGS = None
TITLE = "Talko — запись встреч"
ON_WAYLAND = os.environ.get("GDK_BACKEND") == "wayland"


def desktop_entry():
    """The desktop entry's id (its file name without .desktop) and its StartupWMClass."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(ARGS.desktop_entry, encoding="utf-8")
    return os.path.basename(ARGS.desktop_entry).removesuffix(".desktop"), entry["Desktop Entry"]["StartupWMClass"]



class AppProcess:
    """The app's process, whichever display it runs on: its end awaited, or forced."""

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


class App(AppProcess):
    def __init__(self):
        self.proc = subprocess.Popen([ARGS.app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = None
        deadline = time.time() + 60
        while time.time() < deadline and self.proc.poll() is None:
            ids = sh("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "Talko", check=False).split()
            if ids:
                self.window = ids[0]
                break
            time.sleep(0.1)
        if not self.window:
            self.kill()
            raise AssertionError("the window did not appear")

    def geometry(self):
        out = sh("xdotool", "getwindowgeometry", "--shell", self.window, check=False)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])



class WaylandApp(AppProcess):
    """The app under Weston, seen through the compositor: its toplevel in the protocol log."""

    def __init__(self):
        self.known = len(window_probe.weston_toplevels())
        # The app talks to Weston through a proxy that can also close its window as a user would.
        self.proxy = WaylandProxy(f"talko-proxy-{os.getpid()}-{self.known}")
        self.proc = subprocess.Popen([ARGS.app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, WAYLAND_DISPLAY=self.proxy.name))
        try:
            self.toplevel()
        except AssertionError:
            self.kill()
            raise

    def toplevel(self):
        """The app's live toplevel, as last described by the app."""
        def ours():
            live = [t for t in window_probe.weston_toplevels()[self.known:] if t.title == TITLE and not t.destroyed]
            return live[-1] if live and live[-1].geometry else None
        return wait_for(ours, "the window on the compositor")

    def kill(self):
        super().kill()
        self.proxy.close()


@unittest.skipUnless(ON_WAYLAND, "runs under tests/support/wayland_session.sh")
class WaylandWindowTest(unittest.TestCase):
    def test_page_is_380_by_520_in_a_fixed_window_named_by_the_desktop_entry_and_closing_exits_0(self):
        app = WaylandApp()
        try:
            entry_id, wm_class = desktop_entry()
            self.assertEqual(wm_class, entry_id)
            toplevel = app.toplevel()
            self.assertEqual(toplevel.app_id, entry_id, toplevel)
            # What the compositor is told: one fixed size, the window geometry at that size.
            self.assertEqual(toplevel.min_size, toplevel.max_size, toplevel)
            self.assertEqual(toplevel.geometry[2:], toplevel.max_size, toplevel)
            self.assertEqual(toplevel.geometry[2], 380, toplevel)
            # What the user sees: the page itself, measured on the compositor's output.
            os.makedirs(ARGS.artifacts, exist_ok=True)
            shot = os.path.join(ARGS.artifacts, "window-wayland.png")

            def page():
                area = window_probe.page_area(window_probe.weston_screenshot(shot))
                return area if area and area[2:] == (380, 520) else None
            try:
                wait_for(page, "the page at 380 × 520", timeout=30)
            except AssertionError:
                self.fail(f"page on screen: {window_probe.page_area(shot)}, window: {app.toplevel()}")
            self.assertIsNone(app.proc.poll())

            app.proxy.send_close(toplevel.object_id)
            self.assertEqual(app.wait(), 0)
        finally:
            app.kill()


@unittest.skipIf(ON_WAYLAND, "runs under tests/support/desktop_session.sh")
class AppWindowTest(unittest.TestCase):
    def test_window_is_fixed_at_380_by_520_and_closing_it_exits_0(self):
        app = App()
        try:
            self.assertEqual(sh("xdotool", "getwindowname", app.window, check=False).strip(), TITLE)
            self.assertEqual(app.geometry(), (380, 520))
            entry_id, wm_class = desktop_entry()
            self.assertEqual(sh("xprop", "-id", app.window, "WM_CLASS", check=False).split("=", 1)[1].strip(),
                             f'"{wm_class}", "{wm_class}"')
            self.assertEqual(wm_class, entry_id)
            hints = sh("xprop", "-id", app.window, "WM_NORMAL_HINTS", check=False)
            self.assertIn("minimum size: 380 by 520", hints)
            self.assertIn("maximum size: 380 by 520", hints)
            # The page has painted once the logo tile's indigo shows at its left edge.
            os.makedirs(ARGS.artifacts, exist_ok=True)
            shot = os.path.join(ARGS.artifacts, "window.png")
            deadline = time.time() + 30
            while True:
                sh("import", "-window", app.window, shot, check=False)
                r, g, b = (int(v) for v in sh("convert", shot, "-format", "%[fx:int(255*p{26,45}.r)] "
                                              "%[fx:int(255*p{26,45}.g)] %[fx:int(255*p{26,45}.b)]", "info:", check=False).split())
                if b > r + 40 and b > g + 40:
                    break
                self.assertLess(time.time(), deadline, "the page never painted its logo")
                time.sleep(0.2)
            self.assertEqual(window_probe.page_area(shot), (0, 0, 380, 520))

            sh("xdotool", "windowsize", app.window, "640", "700", check=False)
            time.sleep(0.5)
            self.assertEqual(app.geometry(), (380, 520), "the window must keep its size after a resize request")

            sh(ARGS.close_tool, app.window, check=False)
            self.assertEqual(app.wait(), 0)
        finally:
            app.kill()

    def test_keyboard_shortcuts_end_the_app_with_status_0(self):
        for keys in ("ctrl+w", "ctrl+q"):
            with self.subTest(keys=keys):
                app = App()
                try:
                    sh("xdotool", "windowfocus", "--sync", app.window, check=False)
                    sh("xdotool", "key", "--clearmodifiers", keys, check=False)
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
        # Either display server would do: the line names what was looked for.
        self.assertIn("WAYLAND_DISPLAY=(none set)", lines[0])
        self.assertIn(" DISPLAY=(none set)", lines[0])

    def test_options_answer_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

        def run(*args):
            return subprocess.run([ARGS.app, *args], env=env, capture_output=True, text=True, timeout=30)

        for flag in ("--help", "-h"):
            helped = run(flag)
            self.assertEqual((helped.returncode, helped.stderr), (0, ""), flag)
            self.assertTrue(helped.stdout.startswith("Usage: talko-desktop [OPTION]\n"), helped.stdout)
            for option in ("--toggle-recording", "--help", "--version"):
                self.assertIn(f"  {option}", helped.stdout)
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^talko-desktop \S+\n$")
        wrong = run("--toggle-recording", "--bogus")
        self.assertEqual((wrong.returncode, wrong.stdout), (2, ""))
        self.assertEqual(wrong.stderr, "talko-desktop: unknown option '--bogus'\nTry 'talko-desktop --help'.\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--close-tool")
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
