"""The local Talko-compatible service (tools/dev_service) as a test's child process."""
import json
import os
import ssl
import subprocess
import sys
import urllib.request

from testkit import wait_for


class LocalService:
    """The service on `port` (0: a free one; the dev build's 8443 inside a test's own network
    namespace), keeping meetings in data_dir and its output in a log beside them that only this
    user can read. With control, a test can script answers and read the requests it saw."""

    def __init__(self, script, data_dir, cert_dir=None, port=0, control=False):
        self.data = data_dir
        self.log = data_dir.rstrip("/") + ".log"
        self.cert_dir = cert_dir or os.path.join(os.path.dirname(os.path.abspath(script)), "..", "..", "build",
                                                 "devca")
        if os.path.exists(self.log):
            os.unlink(self.log)
        self.proc = subprocess.Popen(
            [sys.executable, script, "--port", str(port), "--cert-dir", self.cert_dir, "--data-dir", data_dir,
             "--log", self.log, "--quiet", *(["--control"] if control else [])],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = wait_for(lambda: self.proc.poll() is None and (lambda t: "listening on " in t and t)(self.output()),
                        "the local service", timeout=30, step=0.05)
        for line in text.splitlines():
            if line.startswith("demo account: "):
                self.email, self.password = line[len("demo account: "):].split(" / ", 1)
            if line.startswith("listening on "):
                self.port = int(line.rsplit(":", 1)[1])

    @property
    def api_base(self):
        return f"https://localhost:{self.port}/api"

    def output(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def control(self, path, body=None):
        """A call to the control endpoints: GET without a body, POST with one."""
        with open(os.path.join(self.cert_dir, "control-token")) as f:
            token = f.read().strip()
        request = urllib.request.Request(
            f"https://localhost:{self.port}{path}", method="POST" if body is not None else "GET",
            data=json.dumps(body).encode() if body is not None else None,
            headers={"Content-Type": "application/json", "X-Talko-Control": token})
        context = ssl.create_default_context(cafile=os.path.join(self.cert_dir, "ca.pem"))
        with urllib.request.urlopen(request, context=context, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def uploads(self):
        """The upload requests the service has seen, oldest first."""
        return [r for r in self.control("/_control/requests")["requests"] if r["target"] == "/api/meetings"]

    def meetings(self):
        """The stored meetings' records, in the order of their ids."""
        if not os.path.isdir(self.data):
            return []
        names = sorted(n for n in os.listdir(self.data) if n.endswith(".json"))
        return [json.loads(self._read(n)) for n in names]

    def account_of(self, meeting_id):
        return json.loads(self._read(meeting_id + ".json"))["account"]

    def stored(self, meeting_id):
        """The stored file's bytes."""
        with open(os.path.join(self.data, meeting_id + ".wav"), "rb") as f:
            return f.read()

    def _read(self, name):
        with open(os.path.join(self.data, name), encoding="utf-8") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
