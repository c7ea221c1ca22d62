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
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from testkit import SoundServer, wait_for  # noqa: E402

ARGS = None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


DONE = "✓ Готово — встреча у вас в аккаунте."


class Service:
    """The local Talko service on the dev build's fixed address, keeping meetings in workdir."""

    def __init__(self, workdir):
        self.data = os.path.join(workdir, "meetings")
        self.out = os.path.join(workdir, "service.out")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([sys.executable, ARGS.service, "--port", "8443", "--cert-dir", ARGS.cert_dir,
                                      "--data-dir", self.data, "--quiet"], stdout=out,
                                         stderr=subprocess.STDOUT)
        text = wait_for(lambda: (lambda t: t if "listening" in t else None)(read(self.out)), "the local service")
        account = next(l for l in text.splitlines() if l.startswith("demo account:"))
        self.email, self.password = account.split(":", 1)[1].strip().split(" / ")

    def meetings(self):
        if not os.path.isdir(self.data):
            return []
        return [json.loads(read(os.path.join(self.data, n))) for n in sorted(os.listdir(self.data)) if n.endswith(".json")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class App:
    """The app with a console into its page: each call runs an async function body in the page."""

    def __init__(self, env, log):
        with open(log, "w") as err:
            self.proc = subprocess.Popen([ARGS.app], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=err, text=True, bufsize=1)
        wait_for(lambda: self.try_js("return document.readyState === 'complete' && !!window.__TALKO__"), "the page")

    def try_js(self, body, timeout=10):
        """The function's value, or None when the page could not run it (while its process is
        gone, say)."""
        self.proc.stdin.write(" ".join(body.split("\n")) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError(f"the app did not answer: {body}")
        answer = json.loads(self.proc.stdout.readline())
        return answer.get("value")

    def page_state(self):
        """What the page shows: its address, the visible controls, the timer and the status."""
        return self.try_js("""
            const shown = (id) => { const e = document.getElementById(id);
              return !!e && !e.closest('.hidden') && e.getClientRects().length > 0; };
            const text = (id) => { const e = document.getElementById(id); return e ? e.textContent : null; };
            return { path: location.pathname, ready: document.readyState, stop: shown('stopBtn'),
                     start: shown('startBtn'), timer: text('timer'), status: text('status'),
                     live: !!document.querySelector('#timer.live') };""")

    def click(self, element_id):
        self.try_js(f"document.getElementById('{element_id}').click(); return true")

    def web_processes(self):
        """The pids of the app's WebKit web processes (its children named so)."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == self.proc.pid and name.startswith("WebKitWebProces"):
                pids.append(int(entry))
        return pids

    def kill_page_process(self):
        pids = wait_for(self.web_processes, "the page's web process", timeout=10, step=0.05)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        # Gone once the app has reaped it (a zombie still has its stat entry).
        wait_for(lambda: not set(pids) & set(self.web_processes()) or None, "the killed process to go", 10, 0.02)
        return pids

    def native_seconds(self):
        status = self.try_js("return await window.__TALKO__.invoke('recording_status', {})")
        return status["seconds"] if status else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def mm_ss(text):
    m, s = text.split(":")
    return int(m) * 60 + int(s)


class PageCrashTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-crash-")
        self.sound = SoundServer(self.work)
        self.service = Service(self.work)
        self.app_log = os.path.join(self.work, "app.log")
        self.app = App(self.sound.env, self.app_log)

    def tearDown(self):
        self.app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def start_recording(self):
        self.app.try_js(f"document.getElementById('email').value = {json.dumps(self.service.email)}; "
                        f"document.getElementById('pass').value = {json.dumps(self.service.password)}; "
                        "document.getElementById('loginBtn').click(); return true")
        wait_for(lambda: (self.app.page_state() or {}).get("start"), "the record screen", 30)
        self.app.click("startBtn")
        wait_for(lambda: (self.app.page_state() or {}).get("stop"), "the recording indicator")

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
        self.start_recording()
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
        self.start_recording()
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
