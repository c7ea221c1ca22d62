#!/usr/bin/env python3
"""CPU of the whole process tree per screen state, talko-desktop against `chromium --app=` showing
the same page in the same state, side by side in one run; the compositor's share apart (the X
server, or GNOME Shell, which composites every frame a window shows). With --before, a build of
an earlier commit is measured in the same run too, for a before/after table.

The app is the real one (built with a console into its page, so the script can log in and press
the buttons through the page's own elements), with its native side real too: a private PulseAudio
playing tones on the speaker and the microphone, and the local service on the dev build's fixed
address. Chromium shows the same page files over HTTP with the page tests' fake bridge in front of
the page (a same-origin script: the page runs no inline script), answering as the native side
would; the page tells the bench when it shows the screen asked for, and nothing is measured
before it does. Both windows are on the same private desktop, one after the other: an X server
without a window manager (desktop_session.sh), where "minimized" is the window unmapped and the
focus is given with xdotool, or a private headless GNOME Shell on Wayland (gnome_session.sh,
--desktop gnome), driven through org.gnome.Shell.Eval as a user would drive it: activate,
minimize. "Unfocused" is a small other window given the focus beside ours; "covered" is that window
grown over the whole screen.

CPU is utime+stime from /proc/PID/stat, summed over the tree (the program and every descendant:
WebKit's web and network processes, Chromium's renderer, GPU and utility processes) between two
readings, as a percentage of one core; "web" is WebKit's web process, or Chromium's renderers;
"snd" the app's libpulse loop threads, where the captured blocks arrive: what recording costs
whatever the window does (it follows the sound server's pace, which the players set).

    tests/e2e/isolated_network.sh tests/support/{desktop_session.sh|gnome_session.sh} python3 \\
        tests/bench/shell/cpu_by_screen.py --app build/dev/tests/e2e/app_with_page_console \\
        --service tools/dev_service/talko_dev_service.py --page src [--desktop x11|gnome] \\
        [--before OTHER_BUILD/tests/e2e/app_with_page_console] [--seconds 20] [--settle 4]
"""
import argparse
import http.server
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, HERE)
from startup_vs_chromium import chromium_command, chromium_profile, kill_tree  # noqa: E402
import gnome_shell  # noqa: E402
from local_service import LocalService  # noqa: E402
from proc_stat import TICK, descendants, proc_stat  # noqa: E402
from testkit import SoundServer, sh, wait_for  # noqa: E402

STATES = ("login", "record idle", "recording, in front", "recording, unfocused", "recording, covered",
          "recording, minimized")


def cpu_ticks(pids):
    """{pid: (name, utime+stime)} of those pids still alive."""
    return {s.pid: (s.name, s.cpu_ticks) for s in (proc_stat(pid) for pid in pids) if s}


def sound_ticks(pid):
    """utime+stime of the process's libpulse loop threads ("pulse-loop", or pa_threaded_mainloop's
    "threaded-ml" in older builds), where the sound server's blocks arrive and are taken in: the
    capture's share, which no window state changes."""
    total = 0
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for tid in tids:
        thread = proc_stat(pid, tid)
        if thread and thread.name in ("pulse-loop", "threaded-ml"):
            total += thread.cpu_ticks
    return total


def role(pid, name, root_name):
    if name.startswith("WebKitWebProc"):
        return "web"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if b"--type=renderer" in f.read():
                return "web"
    except OSError:
        pass
    if name.startswith("WebKitNetwork"):
        return "network"
    return "app" if name == root_name else "other"


def x_server_pid():
    """The X server of $DISPLAY: the Xvfb that desktop_session.sh logs into its runtime
    directory, else the one named in the display's lock file."""
    log = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "xvfb.log")
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/fd/1") == log:
                return int(entry)
        except OSError:
            pass
    display = os.environ["DISPLAY"].split(":")[1].split(".")[0]
    with open(f"/tmp/.X{display}-lock") as f:
        return int(f.read().strip())


def measure(root, seconds, xpid):
    """Percent of one core per role over `seconds`: the tree under root, and the compositor."""
    root_name = cpu_ticks([root])[root][0]
    before = cpu_ticks(descendants(root))
    x_before = cpu_ticks([xpid])[xpid][1]
    sound_before = sound_ticks(root)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(descendants(root))
    x_after = cpu_ticks([xpid])[xpid][1]
    sound_after = sound_ticks(root)
    wall = time.monotonic() - t0
    shares = {"tree": 0.0}
    for pid, (name, ticks) in after.items():
        # A process born within the window counts from zero; one that died within it is lost.
        used = (ticks - before.get(pid, (name, 0))[1]) / TICK / wall * 100.0
        shares[role(pid, name, root_name)] = shares.get(role(pid, name, root_name), 0.0) + used
        shares["tree"] += used
    shares["compositor"] = (x_after - x_before) / TICK / wall * 100.0
    shares["sound"] = (sound_after - sound_before) / TICK / wall * 100.0
    return shares


class X11Desktop:
    """A private X server without a window manager: windows are X ids, minimized is unmapped."""

    def __init__(self):
        self.compositor = x_server_pid()

    def window(self, pid=None, klass=None):
        args = ["--pid", str(pid), "--name", "Talko"] if pid else ["--class", klass]
        ids = sh("xdotool", "search", "--onlyvisible", *args, check=False).split()
        return ids[-1] if ids else None

    def focus(self, window):
        sh("xdotool", "windowfocus", "--sync", window)

    def minimize(self, window):
        sh("xdotool", "windowunmap", "--sync", window)

    def restore(self, window):
        sh("xdotool", "windowmap", "--sync", window)

    def shot(self, window, path):
        sh("import", "-window", window, path, check=False)

    def other_window(self):
        proc = subprocess.Popen(["xmessage", "-geometry", "+600+100", "another window"])
        return proc, wait_for(lambda: self.window(klass="Xmessage"), "another window")

    def cover(self, window):
        sh("xdotool", "windowmove", "--sync", window, "0", "0")
        sh("xdotool", "windowsize", "--sync", window, "1024", "768")
        sh("xdotool", "windowraise", window)


class GnomeDesktop:
    """A private headless GNOME Shell (gnome_session.sh): windows are the processes that own them."""

    def __init__(self):
        self.compositor = int(os.environ["TALKO_COMPOSITOR_PID"])

    def window(self, pid=None, klass=None):
        # Chromium's window belongs to the browser process, the one started.
        return pid if gnome_shell.has_window(pid) else None

    def focus(self, window):
        gnome_shell.activate(window)

    def minimize(self, window):
        gnome_shell.minimize(window)

    def restore(self, window):
        gnome_shell.restore(window)

    def shot(self, window, path):
        pass

    def other_window(self):
        proc = gnome_shell.other_window()
        return proc, proc.pid

    def cover(self, window):
        gnome_shell.cover_screen(window)


class App:
    """The app with a console into its page: each line sent is an async function's body."""

    def __init__(self, path, env, desktop):
        self.proc = subprocess.Popen([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.window = wait_for(lambda: desktop.window(pid=self.proc.pid), "the app's window")
        wait_for(lambda: self.js("return document.readyState === 'complete' && !!document.getElementById('loginBtn')"),
                 "the app's page")

    def js(self, body, timeout=30):
        self.proc.stdin.write(body + "\n")
        self.proc.stdin.flush()
        if not select.select([self.proc.stdout], [], [], timeout)[0]:
            raise RuntimeError(f"the page did not answer: {body}")
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError(f"the page's script failed: {answer['error']}")
        return answer["value"]

    def shown(self, element_id):
        return self.js(f"return !document.getElementById('{element_id}').closest('.hidden')")


def shot(desktop, window, artifacts, name):
    if artifacts:
        os.makedirs(artifacts, exist_ok=True)
        desktop.shot(window, os.path.join(artifacts, f"{name}.png"))


def measure_recording(a, desktop, window, root, results, shots, page_level=None):
    """The recording states of one window: in front (focused), another window focused beside it,
    that window over the whole screen, minimized. page_level, when given, reads what the page was
    told."""
    desktop.focus(window)
    time.sleep(a.settle)
    states = [("recording, in front", None), ("recording, unfocused", "other"), ("recording, covered", "cover"),
              ("recording, minimized", "min")]
    other = None
    try:
        for state, how in states:
            if how == "other":
                other, other_window = desktop.other_window()
                desktop.focus(other_window)
                time.sleep(a.settle)
            elif how == "cover":
                # The other window, focused, now over the whole screen; ours is still mapped.
                desktop.cover(other_window)
                time.sleep(a.settle)
            elif how == "min":
                other.kill()
                other.wait()
                other = None
                desktop.minimize(window)
                time.sleep(a.settle)
            results[state] = measure(root, a.seconds, desktop.compositor)
            if page_level:
                results[state]["page"] = page_level()
            if how is None:
                shots(state)
        desktop.restore(window)
    finally:
        if other:
            other.kill()
            other.wait()


def run_app(a, path, label, desktop, sound, service, results):
    app = App(path, sound.env, desktop)
    try:
        desktop.focus(app.window)
        time.sleep(a.settle)
        results["login"] = measure(app.proc.pid, a.seconds, desktop.compositor)
        shot(desktop, app.window, a.artifacts, f"{label}-login")
        app.js(f"document.getElementById('email').value = {json.dumps(service.email)}; "
               f"document.getElementById('pass').value = {json.dumps(service.password)}; "
               "document.getElementById('loginBtn').click(); return true")
        wait_for(lambda: app.shown("startBtn"), "the record screen")
        time.sleep(a.settle)
        results["record idle"] = measure(app.proc.pid, a.seconds, desktop.compositor)
        shot(desktop, app.window, a.artifacts, f"{label}-record-idle")
        app.js("document.getElementById('startBtn').click(); return true")
        wait_for(lambda: app.shown("stopBtn"), "the recording screen")
        # A build from before the page knew about the window's state has no `attention`.
        told = "typeof attention === 'undefined' ? '-' : attention"
        measure_recording(a, desktop, app.window, app.proc.pid, results,
                          lambda state: shot(desktop, app.window, a.artifacts, f"{label}-recording"),
                          page_level=lambda: app.js(f"return document.hidden ? 'hidden (document)' : {told}"))
        # Shown again, the page's clock is the recording's own at once.
        time.sleep(0.5)
        results["timer after restore"] = app.js(
            "const shown = document.getElementById('timer').textContent; "
            "return [shown, (await window.__TALKO__.invoke('recording_status', {})).seconds]")
    finally:
        kill_tree(app.proc)


# Put in front of the page's own script: the page tests' fake native side, answering at once, with
# both sources heard at a steady level as the tones give the app. ?state=recording presses the
# record button once the page has shown the record screen. The page tells the bench which screen
# it reached (a figure of a page stuck on another screen would compare nothing).
BRIDGE_SETUP = """
defineBridge({ auto: { is_logged_in: { value: STATE !== 'login' }, start_record: { value: null } }, manual: [] });
window.__bridge.native.mic.level = -12;
window.__bridge.native.system.level = -12;
const SHOWN_WHEN = { login: 'loginBtn', idle: 'startBtn', recording: 'stopBtn' };
addEventListener('load', () => {
  if (STATE === 'recording') setTimeout(() => document.getElementById('startBtn').click(), 300);
  const look = setInterval(() => {
    if (document.getElementById(SHOWN_WHEN[STATE]).closest('.hidden')) return;
    clearInterval(look);
    fetch('/bench-shown?state=' + STATE);
  }, 100);
});
"""


class PageServer:
    """The page's files over HTTP, with the fake native side in front of the page's own script.
    The page allows scripts from its own origin only (no inline ones), so the stand-in is a file
    of its own: /bench-bridge.js?state=login|idle|recording."""

    def __init__(self, page_dir):
        with open(os.path.join(HERE, "..", "..", "page", "fake-bridge.js")) as f:
            bridge = re.search(r"^function defineBridge\(.*?^}$", f.read(), re.S | re.M).group(0)
        self.shown = set()
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *h):
                super().__init__(*h, directory=page_dir)

            def log_message(self, *_):
                pass

            def reply(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                state = dict(p.split("=", 1) for p in query.split("&") if "=" in p).get("state", "login")
                if path == "/bench-shown":
                    outer.shown.add(state)
                    return self.reply(b"", "text/plain")
                if path == "/bench-bridge.js":
                    script = f"const STATE = {json.dumps(state)};\n{bridge}\n{BRIDGE_SETUP}"
                    return self.reply(script.encode(), "text/javascript; charset=utf-8")
                if path != "/index.html":
                    return super().do_GET()
                with open(os.path.join(page_dir, "index.html")) as f:
                    html = f.read()
                tag = f'<script src="bench-bridge.js?state={state}"></script>\n  '
                # A classic script before the page's module runs first: modules wait for the document.
                self.reply(html.replace("<script ", tag + "<script ", 1).encode(), "text/html; charset=utf-8")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/index.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def shutdown(self):
        self.server.shutdown()


def run_chromium(a, desktop, server, results):
    # One browser per state it starts in.
    for start in ("login", "idle", "recording"):
        profile = chromium_profile()
        command = chromium_command(f"{server.url}?state={start}", profile)
        if isinstance(desktop, GnomeDesktop):
            command.append("--ozone-platform=wayland")
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = wait_for(lambda: desktop.window(pid=proc.pid, klass="Chromium"), "chromium's window")
            desktop.focus(window)
            wait_for(lambda: start in server.shown, f"chromium's page on its {start} screen")
            time.sleep(a.settle + 2)  # chromium takes longer to start and settle than the app
            if start == "recording":
                measure_recording(a, desktop, window, proc.pid, results,
                                  lambda state: shot(desktop, window, a.artifacts, "chromium-recording"))
            else:
                state = "login" if start == "login" else "record idle"
                results[state] = measure(proc.pid, a.seconds, desktop.compositor)
                shot(desktop, window, a.artifacts, "chromium-" + state.replace(" ", "-"))
        finally:
            kill_tree(proc)
            shutil.rmtree(profile, ignore_errors=True)


def print_table(apps, chromium, seconds, desktop_name):
    """apps: [(label, results)], the build measured first; the last one is compared with the
    others and with chromium."""
    print(f"CPU on {desktop_name}, % of one core, {seconds:g} s per state. tree = the program and all "
          "its descendants; web = WebKit's web process or Chromium's renderers; snd = the app's libpulse "
          "threads (capture, whatever the window does); comp = the compositor, apart")
    label, last = apps[-1]
    head = f"{'state':22s} |"
    for other_label, _ in apps[:-1]:
        head += f" {other_label + ' tree':>12s} {'snd':>6s} {'comp':>6s} |"
    head += f" {label + ' tree':>12s} {'app':>6s} {'web':>6s} {'snd':>6s} {'comp':>6s} |" \
            f" {'chromium tree':>13s} {'web':>6s} {'comp':>6s} |"
    head += "".join(f" {label + '/' + o:>14s}" for o, _ in apps[:-1]) + f" {label + '/chromium':>14s}"
    print(head)
    print("-" * len(head))

    def ratio(x, y):
        return f"{x / y:14.2f}" if y > 0 else f"{'n/a':>14s}"

    for state in STATES:
        t, c = last.get(state), chromium.get(state)
        if not t or not c or not all(state in r for _, r in apps):
            continue
        line = f"{state:22s} |"
        for _, r in apps[:-1]:
            line += f" {r[state]['tree']:12.2f} {r[state]['sound']:6.2f} {r[state]['compositor']:6.2f} |"
        line += f" {t['tree']:12.2f} {t.get('app', 0):6.2f} {t.get('web', 0):6.2f} {t['sound']:6.2f} " \
                f"{t['compositor']:6.2f} | {c['tree']:13.2f} {c.get('web', 0):6.2f} {c['compositor']:6.2f} |"
        line += "".join(ratio(t["tree"], r[state]["tree"]) for _, r in apps[:-1]) + ratio(t["tree"], c["tree"])
        pages = ", ".join(f"{lab} {r[state]['page']}" for lab, r in apps if "page" in r[state])
        print(line + (f"  (page told: {pages})" if pages else ""))
    for lab, r in apps:
        if "timer after restore" in r:
            text, secs = r["timer after restore"]
            print(f"{lab} timer on restore: {text} with the recording at {secs:.1f} s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the app built with a console into its page")
    ap.add_argument("--before", help="the same program built from an earlier commit, measured in the same "
                                     "run for a before/after table")
    ap.add_argument("--service", required=True, help="tools/dev_service/talko_dev_service.py")
    ap.add_argument("--page", required=True, help="the page's files (src)")
    ap.add_argument("--seconds", type=float, default=20.0, help="measured per state")
    ap.add_argument("--settle", type=float, default=4.0, help="waited after each change of state")
    ap.add_argument("--artifacts", help="a folder for a screenshot of each shown state")
    ap.add_argument("--desktop", choices=("x11", "gnome"), default="x11",
                    help="the session the command runs in: desktop_session.sh or gnome_session.sh")
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="talko-cpu-bench-")
    sound = service = server = None
    try:
        runs = 2 if a.before else 1
        sound = SoundServer(work, seconds=int((3 + 5 * runs) * (a.seconds + a.settle + 4) + 120))
        service = LocalService(a.service, os.path.join(work, "meetings"), port=8443)
        server = PageServer(a.page)
        desktop = GnomeDesktop() if a.desktop == "gnome" else X11Desktop()
        apps = [("before", a.before)] if a.before else []
        apps.append(("talko" if not a.before else "after", a.app))
        results = []
        for label, path in apps:
            results.append((label, {}))
            run_app(a, path, label, desktop, sound, service, results[-1][1])
        chromium = {}
        run_chromium(a, desktop, server, chromium)
        print_table(results, chromium, a.seconds,
                    "GNOME Shell (Wayland, headless)" if a.desktop == "gnome" else "Xvfb (no window manager)")
    finally:
        if server:
            server.shutdown()
        if service:
            service.stop()
        if sound:
            sound.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
