#!/usr/bin/env python3
"""The tray icon of the built app, with this test playing the desktop's tray on a private
session bus: registration (also when the tray starts after the app), the icon's pixels, the
tooltip, the menu, and what each item does. Run inside tests/support/desktop_session.sh (X11:
every case) or tests/support/wayland_session.sh (Weston: "open" brings a covered window back)."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
ON_WAYLAND = os.environ.get("GDK_BACKEND") == "wayland"
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import png_decode  # noqa: E402
from testkit import sh, wait_for  # noqa: E402
import window_probe  # noqa: E402




class Watcher:
    def __init__(self):
        self.out = tempfile.NamedTemporaryFile("r", delete=False)
        self.sink = open(self.out.name, "w")
        self.proc = subprocess.Popen([ARGS.watcher], stdout=self.sink)
        wait_for(lambda: "watching" in open(self.out.name).read(), "the fake tray watcher")

    def registered(self):
        return re.findall(r"^registered \S+ (\S+)$", open(self.out.name).read(), re.M)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.sink.close()


class App:
    def __init__(self, env=None):
        self.err = tempfile.NamedTemporaryFile("r", delete=False)
        self.sink = open(self.err.name, "w")
        self.proc = subprocess.Popen([ARGS.app], stderr=self.sink, env=env)
        if not ON_WAYLAND:
            self.window = wait_for(lambda: sh("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                              "--name", "Talko", check=False).split()[:1], "the window")[0]
        self.name = f"org.kde.StatusNotifierItem-{self.proc.pid}-1"
        wait_for(lambda: self.name in sh("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                         "--object-path", "/org/freedesktop/DBus",
                                         "--method", "org.freedesktop.DBus.ListNames"), "the tray item on the bus")

    def prop(self, name):
        return sh("gdbus", "call", "--session", "--dest", self.name, "--object-path", "/StatusNotifierItem",
                  "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def menu(self):
        layout = sh("gdbus", "call", "--session", "--dest", self.name, "--object-path", "/MenuBar",
                    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        return layout, [(int(i), props) for i, props in re.findall(r"<\((\d+), (\{.*?\}), @av \[\]\)>", layout)]

    def provide_activation_token(self, token):
        sh("gdbus", "call", "--session", "--dest", self.name, "--object-path", "/StatusNotifierItem",
           "--method", "org.kde.StatusNotifierItem.ProvideXdgActivationToken", token)

    def click(self, label, check=True):
        _, items = self.menu()
        ids = [i for i, props in items if f"'label': <'{label}'>" in props]
        assert len(ids) == 1, items
        sh("gdbus", "call", "--session", "--dest", self.name, "--object-path", "/MenuBar",
           "--method", "com.canonical.dbusmenu.Event", "--", str(ids[0]), "clicked", "<0>", "0", check=check)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sink.close()


@unittest.skipIf(ON_WAYLAND, "runs under tests/support/desktop_session.sh")
class TrayTest(unittest.TestCase):
    def test_item_registers_and_shows_icon_tooltip_and_menu(self):
        watcher = Watcher()
        app = App()
        try:
            wait_for(lambda: app.name in watcher.registered(), "registration with the watcher")
            pixmap = app.prop("IconPixmap")
            m = re.match(r"\(<\[\(32, 32, \[byte (.*)\]\)\]>,\)", pixmap.strip())
            self.assertIsNotNone(m, pixmap[:200])
            got = bytes(int(b, 16) for b in m.group(1).split(", "))
            with open(ARGS.icon, "rb") as f:
                _, _, rgba = png_decode.decode(f.read())
            want = b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) for i in range(0, len(rgba), 4))
            self.assertEqual(len(got), 4096)
            self.assertEqual(got, want)
            self.assertIn("'Talko — запись встреч'", app.prop("ToolTip"))
            self.assertIn("true", app.prop("ItemIsMenu"))

            layout, items = app.menu()
            labels = [re.search(r"'label': <'(.*?)'>", props).group(1) for _, props in items]
            self.assertEqual(labels, ["Открыть Talko", "Мои встречи (сайт)", "Выход"])
            for _, props in items:
                self.assertNotIn("'enabled': <false>", props)
                self.assertNotIn("separator", props)
                self.assertNotIn("shortcut", props)
            self.assertEqual(layout.count("'label'"), 3)
        finally:
            app.stop()
            watcher.stop()

    def test_without_a_tray_the_app_runs_and_registers_when_one_appears(self):
        app = App()
        try:
            wait_for(lambda: "tray" in open(app.err.name).read(), "the one-line notice")
            notices = [l for l in open(app.err.name).read().splitlines() if "tray" in l]
            self.assertEqual(len(notices), 1, notices)
            self.assertIsNone(app.proc.poll())
            watcher = Watcher()
            try:
                wait_for(lambda: app.name in watcher.registered(), "registration once the tray appears")
            finally:
                watcher.stop()
        finally:
            app.stop()

    def test_site_opens_the_web_app_in_the_default_handler(self):
        with tempfile.TemporaryDirectory() as home:
            opened = os.path.join(home, "opened.txt")
            seen_env = os.path.join(home, "env.txt")
            handler = os.path.join(home, "handler.sh")
            with open(handler, "w") as f:
                # What the app sets for its own processes (the GIO module that makes WebKit's
                # network process non-dumpable) must not reach the browser.
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"${{GIO_EXTRA_MODULES-unset}}\" > {seen_env}\n"
                        f"printf '%s\\n' \"$1\" >> {opened}\n")
            os.chmod(handler, 0o755)
            apps = os.path.join(home, "data", "applications")
            os.makedirs(apps)
            with open(os.path.join(apps, "talko-test-browser.desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                        f"Exec={handler} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
            config = os.path.join(home, "config")
            os.makedirs(config)
            with open(os.path.join(config, "mimeapps.list"), "w") as f:
                f.write("[Default Applications]\nx-scheme-handler/https=talko-test-browser.desktop\n"
                        "x-scheme-handler/http=talko-test-browser.desktop\n")
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=config,
                       XDG_DATA_DIRS=os.path.join(home, "none"))
            app = App(env)
            try:
                app.click("Мои встречи (сайт)")
                # The handler's shell creates the file before it writes the line.
                wait_for(lambda: os.path.exists(opened) and open(opened).read().endswith("\n"),
                         "the default handler to run")
                self.assertEqual(open(opened).read().split(), [ARGS.web_app_url])
                self.assertEqual(open(seen_env).read().strip(), os.environ.get("GIO_EXTRA_MODULES", "unset"))
                self.assertIsNone(app.proc.poll())
            finally:
                app.stop()

    def test_open_shows_and_focuses_the_window_and_quit_exits_0(self):
        app = App()
        try:
            sh("xdotool", "windowunmap", "--sync", app.window)
            self.assertNotIn(app.window, sh("xdotool", "search", "--onlyvisible", "--name", "Talko", check=False).split())
            # A host hands over the startup id of the click before the click itself; on X11 it
            # goes on the window for the window manager's focus-stealing prevention.
            app.provide_activation_token("talko-tray-test-42")
            app.click("Открыть Talko")
            wait_for(lambda: app.window in sh("xdotool", "search", "--onlyvisible", "--name", "Talko",
                                              check=False).split(), "the window to be shown")
            wait_for(lambda: sh("xdotool", "getwindowfocus", check=False).strip() == app.window, "keyboard focus")
            self.assertIn('"talko-tray-test-42"', sh("xprop", "-id", app.window, "_NET_STARTUP_ID"))
            # The app may be gone before the menu's reply reaches the caller: its exit is the answer.
            app.click("Выход", check=False)
            self.assertEqual(app.proc.wait(timeout=15), 0)
        finally:
            app.stop()

    def test_a_second_launch_shows_the_first_window_exits_0_and_adds_no_tray_item(self):
        watcher = Watcher()
        app = App()
        try:
            wait_for(lambda: watcher.registered(), "the tray item to register")
            sh("xdotool", "windowunmap", "--sync", app.window)
            # A launcher's startup id travels to the running app with the request.
            second = subprocess.run([ARGS.app], env=dict(os.environ, DESKTOP_STARTUP_ID="talko-second-launch-7"),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for(lambda: app.window in sh("xdotool", "search", "--onlyvisible", "--name", "Talko",
                                              check=False).split(), "the first window to be shown")
            wait_for(lambda: sh("xdotool", "getwindowfocus", check=False).strip() == app.window, "keyboard focus")
            self.assertIn('"talko-second-launch-7"', sh("xprop", "-id", app.window, "_NET_STARTUP_ID"))
            self.assertEqual(sh("xdotool", "search", "--onlyvisible", "--name", "Talko", check=False).split(),
                             [app.window])
            time.sleep(1)  # a second item would have registered by now
            self.assertEqual(watcher.registered(), [app.name])
            self.assertIsNone(app.proc.poll())
            app.click("Выход", check=False)
            self.assertEqual(app.proc.wait(timeout=15), 0)
        finally:
            app.stop()
            watcher.stop()


@unittest.skipUnless(ON_WAYLAND, "runs under tests/support/wayland_session.sh")
class WaylandTrayTest(unittest.TestCase):
    def bring_back_a_covered_window(self, app, name, bring_back):
        """Covers the app's window with another program's, calls bring_back, and checks that the
        page is in front again at its size, with the cover still there."""
        os.makedirs(ARGS.artifacts, exist_ok=True)

        def page_on_screen(step):
            return window_probe.page_area(
                window_probe.weston_screenshot(os.path.join(ARGS.artifacts, f"{name}-{step}-wayland.png")))

        wait_for(lambda: page_on_screen("before"), "the page on screen")
        # Another program's window, maximised over ours: the page disappears from the screen.
        cover = subprocess.Popen(["weston-terminal", "--maximized"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: page_on_screen("covered") is None, "the window to be covered")
            bring_back()
            area = wait_for(lambda: page_on_screen("after"), "the page in front again")
            self.assertEqual(area[2:], (380, 520))
            self.assertIsNone(cover.poll(), "the covering window must still be there")
            self.assertIsNone(app.proc.poll())
        finally:
            if cover.poll() is None:
                cover.kill()
                cover.wait()

    def test_open_brings_a_covered_window_to_the_front_and_quit_exits_0(self):
        app = App()
        try:
            def open_from_the_tray():
                # A host may hand over a token first; Weston has no activation protocol to spend it on.
                app.provide_activation_token("talko-tray-test-43")
                app.click("Открыть Talko")

            self.bring_back_a_covered_window(app, "tray-open", open_from_the_tray)
            app.click("Выход", check=False)
            self.assertEqual(app.proc.wait(timeout=15), 0)
        finally:
            app.stop()

    def test_a_second_launch_brings_the_covered_window_back_and_exits_0(self):
        watcher = Watcher()
        app = App()
        try:
            def launch_again():
                second = subprocess.run([ARGS.app], env=dict(os.environ, XDG_ACTIVATION_TOKEN="talko-second-launch-8"),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)

            self.bring_back_a_covered_window(app, "second-launch", launch_again)
            ours = [t for t in window_probe.weston_toplevels() if t.app_id == "ru.talko.desktop" and not t.destroyed]
            self.assertEqual(len(ours), 1, ours)
            self.assertEqual(watcher.registered(), [app.name])
            app.click("Выход", check=False)
            self.assertEqual(app.proc.wait(timeout=15), 0)
        finally:
            app.stop()
            watcher.stop()

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--app", "--watcher", "--icon", "--web-app-url"):
        parser.add_argument(name, required=True)
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
