"""The app with a console into its page (tests/e2e/app_with_page_console) and the local Talko
service on the dev build's address, for window tests that drive and read the real page. Run in a
network namespace of its own (tests/e2e/isolated_network.sh): the service takes port 8443."""
import json
import os
import select
import signal
import subprocess

from local_service import LocalService
from proc_stat import all_processes
from testkit import wait_for


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def start_service(script, cert_dir, workdir):
    """The local service on the dev build's fixed address, keeping meetings in workdir."""
    return LocalService(script, os.path.join(workdir, "meetings"), cert_dir, port=8443)


class App:
    """The app with a console into its page: each call runs an async function body in the page."""

    def __init__(self, app, env, log):
        with open(log, "w") as err:
            self.proc = subprocess.Popen([app], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                         text=True, bufsize=1)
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
        return [s.pid for s in all_processes() if s.ppid == self.proc.pid and s.name.startswith("WebKitWebProces")]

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

    def log_in_and_record(self, service):
        """Logs in with the service's demo account and starts a recording from the page."""
        self.try_js(f"document.getElementById('email').value = {json.dumps(service.email)}; "
                    f"document.getElementById('pass').value = {json.dumps(service.password)}; "
                    "document.getElementById('loginBtn').click(); return true")
        wait_for(lambda: (self.page_state() or {}).get("start"), "the record screen", 30)
        self.click("startBtn")
        wait_for(lambda: (self.page_state() or {}).get("stop"), "the recording indicator")

    def window(self, command):
        """Minimizes the window ("iconify") or brings it back ("present"), as a desktop would."""
        self.proc.stdin.write(f"!{command}\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        assert answer.get("value") is True, answer

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def mm_ss(text):
    m, s = text.split(":")
    return int(m) * 60 + int(s)
