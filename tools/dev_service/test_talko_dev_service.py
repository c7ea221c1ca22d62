#!/usr/bin/env python3
"""The local service's own safety, against a real instance over TLS: its log keeps the demo
password private, an upload's token is checked before its body is read, bodies and connections
are capped without idle or trickling connections locking anyone out, what it stores is its owner's only, the
control endpoints need their token, a long header costs linear time, and /_hop/ redirects exist
only under --control.

  test_talko_dev_service.py CERT_DIR
"""
import http.client
import json
import os
import select
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

SERVICE = Path(__file__).resolve().parent / "talko_dev_service.py"
CERT_DIR = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "build" / "devca"


class Service:
    """One service on a free port, its stdout going to `log` (a file) or a pipe."""

    def __init__(self, *args, log=None, data_dir=None):
        self.data = tempfile.TemporaryDirectory(prefix="talko-svc-test-")
        data_dir = data_dir or self.data.name
        if "--log" in args:
            log = args[args.index("--log") + 1]
            out = subprocess.DEVNULL
        else:
            out = open(log, "ab") if log else subprocess.PIPE
        self.proc = subprocess.Popen(
            [sys.executable, str(SERVICE), "--port", "0", "--quiet", "--cert-dir", str(CERT_DIR),
             "--data-dir", data_dir, *args], stdout=out, stderr=subprocess.DEVNULL)
        if log and out is not subprocess.DEVNULL:
            out.close()
        self.port = None
        deadline = time.monotonic() + 20
        while self.port is None and time.monotonic() < deadline:
            if log and not Path(log).exists():
                time.sleep(0.05)
                continue
            text = Path(log).read_text() if log else self.proc.stdout.readline().decode()
            for line in text.splitlines():
                if line.startswith("demo account: ") and " / " in line:
                    self.password = line.split(" / ", 1)[1]
                if line.startswith("listening on "):
                    self.port = int(line.rsplit(":", 1)[1])
            if log and self.port is None:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            raise RuntimeError("the service did not start")
        self.ctx = ssl.create_default_context(cafile=str(CERT_DIR / "ca.pem"))

    def connection(self, timeout=10):
        return http.client.HTTPSConnection("localhost", self.port, context=self.ctx, timeout=timeout)

    def request(self, method, path, body=b"", headers=None, conn=None):
        c = conn or self.connection()
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            if conn is None:
                c.close()

    def control(self, path, body=None):
        token = (CERT_DIR / "control-token").read_text().strip()
        status, _, answer = self.request("POST" if body is not None else "GET", path,
                                         json.dumps(body) if body is not None else b"", {"X-Talko-Control": token})
        assert status == 200, (status, answer)
        return json.loads(answer)

    def login(self, conn=None):
        status, _, body = self.request("POST", "/api/auth/login",
                                       json.dumps({"email": "demo@talko.local", "password": self.password}),
                                       {"Content-Type": "application/json"}, conn)
        assert status == 200, (status, body)
        return json.loads(body)["token"]

    def raw_tls(self):
        s = self.ctx.wrap_socket(socket.create_connection(("127.0.0.1", self.port), timeout=10),
                                 server_hostname="localhost")
        return s

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        if self.proc.stdout:
            self.proc.stdout.close()
        self.data.cleanup()


def read_answer(sock) -> bytes:
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = sock.recv(4096)
        if not chunk:
            break
        got += chunk
    return got


class Tricklers:
    """Connections that send a request a byte at a time: each opens with `head`, then gets one
    more byte (of `more`) every time tick() runs. Tells which of them the service has closed."""

    def __init__(self, svc, count, head, more):
        self.more = more
        self.open = [svc.raw_tls() for _ in range(count)]
        self.sent = [0] * count
        for s in self.open:
            s.sendall(head)
        self.closed = set()

    def tick(self):
        for i, s in enumerate(self.open):
            if i in self.closed:
                continue
            try:
                readable, _, _ = select.select([s], [], [], 0)
                if readable and not s.recv(4096):
                    raise ConnectionError
                s.sendall(self.more[self.sent[i] % len(self.more):][:1])
                self.sent[i] += 1
            except (OSError, ssl.SSLError, ConnectionError):
                self.closed.add(i)

    def close(self):
        for s in self.open:
            s.close()


class DevServiceSafety(unittest.TestCase):
    def test_a_log_file_is_made_private_before_the_password_goes_in(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp) / "service.log"
            log.touch(mode=0o644)
            os.chmod(log, 0o644)
            svc = Service(log=str(log))
            try:
                self.assertEqual(stat.S_IMODE(log.stat().st_mode), 0o600)
                self.assertIn(svc.password, log.read_text())
            finally:
                svc.stop()

    def test_an_upload_is_refused_before_its_body_is_read(self):
        svc = Service("--max-upload-bytes", "100000")
        try:
            token = svc.login()
            cases = [  # (token, announced length, the answer expected before any body byte)
                ("wrong", 50_000, b"401"),
                ("", 50_000, b"401"),
                (token, 100_001, b"413"),
            ]
            for tok, length, want in cases:
                s = svc.raw_tls()
                head = (f"POST /api/meetings HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {tok}\r\n"
                        f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {length}\r\n\r\n")
                s.sendall(head.encode())
                answer = read_answer(s)  # the body is never sent: only an early answer arrives
                s.close()
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + want), (tok, length, answer[:60]))
            self.assertEqual(list(Path(svc.data.name).iterdir()), [], "something was written")
        finally:
            svc.stop()

    def test_connections_beyond_the_cap_wait_for_a_busy_one(self):
        svc = Service("--max-connections", "2", "--control")
        try:
            token = svc.login()
            svc.control("/_control/script", {"match": "/api/meetings", "delay": 2, "status": 201, "body": "{}"})
            svc.control("/_control/script", {"match": "/api/meetings", "delay": 2, "status": 201, "body": "{}"})
            busy = [threading.Thread(target=svc.request, daemon=True,
                                     args=("POST", "/api/meetings", b"x", {"Authorization": f"Bearer {token}"}))
                    for _ in range(2)]
            for t in busy:
                t.start()
            time.sleep(0.5)
            started = time.monotonic()
            svc.login()
            self.assertGreater(time.monotonic() - started, 0.8, "a third connection was served beside two busy ones")
        finally:
            svc.stop()

    def test_idle_connections_never_lock_a_client_out(self):
        svc = Service("--max-connections", "2")
        try:
            silent = [socket.create_connection(("127.0.0.1", svc.port)) for _ in range(3)]  # no handshake
            quiet = [svc.raw_tls() for _ in range(2)]  # a handshake, then no request
            time.sleep(0.3)
            started = time.monotonic()
            svc.login()
            self.assertLess(time.monotonic() - started, 3, "idle connections held the service")
            for s in silent + quiet:
                s.close()
        finally:
            svc.stop()

    def test_trickling_clients_are_closed_and_others_served(self):
        # 64 connections (the service's cap) that send a request a byte every 0.2 s: in its
        # headers, or in a login body announced as a megabyte. Each is closed once its headers,
        # or a piece of its body, took longer than the request timeout; a 65th client logs in.
        svc = Service("--request-timeout", "2")
        try:
            head = b"POST /api/auth/login HTTP/1.1\r\nHost: localhost\r\n"
            for what, trickle in (
                    ("headers", Tricklers(svc, 64, head, b"X-Slow: " + b"a" * 100)),
                    ("body", Tricklers(svc, 64, head + b"Content-Length: 1000000\r\n\r\n", b"{" * 100))):
                try:
                    for _ in range(3):
                        trickle.tick()
                        time.sleep(0.2)
                    login = {}
                    started = time.monotonic()
                    t = threading.Thread(target=lambda: login.setdefault("token", svc.login()), daemon=True)
                    t.start()
                    while t.is_alive() and time.monotonic() - started < 8:
                        trickle.tick()
                        time.sleep(0.2)
                    self.assertIn("token", login, f"the 65th login failed beside clients trickling their {what}")
                    self.assertLess(time.monotonic() - started, 4, what)
                    while len(trickle.closed) < 64 and time.monotonic() - started < 8:
                        trickle.tick()
                        time.sleep(0.2)
                    self.assertEqual(len(trickle.closed), 64, f"clients trickling their {what} kept their connection")
                finally:
                    trickle.close()
        finally:
            svc.stop()

    def test_what_the_service_stores_is_its_owners_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = Path(tmp) / "meetings"
            data.mkdir(mode=0o755)
            os.chmod(data, 0o755)
            log = Path(tmp) / "new.log"
            svc = Service("--log", str(log), data_dir=str(data))
            try:
                token = svc.login()
                form = (b"--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.wav\"\r\n"
                        b"Content-Type: audio/wav\r\n\r\nRIFF\r\n--b--\r\n")
                status, _, _ = svc.request("POST", "/api/meetings", form,
                                           {"Authorization": f"Bearer {token}",
                                            "Content-Type": "multipart/form-data; boundary=b"})
                self.assertEqual(status, 201)
                self.assertEqual(stat.S_IMODE(data.stat().st_mode), 0o700)
                stored = list(data.iterdir())
                self.assertEqual(len(stored), 2)  # the WAV and its description
                for f in stored + [log, CERT_DIR / "control-token", CERT_DIR / "demo-account.json"]:
                    self.assertEqual(stat.S_IMODE(f.stat().st_mode), 0o600, f)
                self.assertIn(svc.password, log.read_text())
            finally:
                svc.stop()

    def test_control_needs_the_token(self):
        svc = Service("--control")
        try:
            token = (CERT_DIR / "control-token").read_text().strip()
            for headers, want in (({}, 403), ({"X-Talko-Control": "guess"}, 403),
                                  ({"X-Talko-Control": token}, 200)):
                for method, path, body in (("GET", "/_control/requests", b""), ("POST", "/_control/reset", b"{}"),
                                           ("POST", "/_control/script", b'{"status": 500}')):
                    status, _, _ = svc.request(method, path, body, headers)
                    self.assertEqual(status, want, (path, headers))
        finally:
            svc.stop()

    def test_a_long_header_value_costs_linear_time(self):
        svc = Service()
        try:
            token = svc.login()
            started = time.monotonic()
            status, _, _ = svc.request("POST", "/api/meetings", b"x",
                                       {"Authorization": f"Bearer {token}",
                                        "Content-Type": "multipart/form-data; " + "a" * 60_000})
            self.assertEqual(status, 415)
            self.assertLess(time.monotonic() - started, 5)
        finally:
            svc.stop()

    def test_hop_redirects_only_under_control(self):
        for args, want in ((), 404), (("--control",), 302):
            svc = Service(*args)
            try:
                status, headers, _ = svc.request("GET", "/_hop/1/302/https://elsewhere.invalid/x")
                self.assertEqual(status, want, args)
                if want == 302:
                    self.assertEqual(dict(headers)["Location"], "/https://elsewhere.invalid/x")
            finally:
                svc.stop()

    def test_the_service_keeps_a_connection_for_the_next_request(self):
        svc = Service()
        try:
            conn = svc.connection()
            svc.login(conn)
            first = conn.sock
            self.assertIsNotNone(first)
            svc.login(conn)
            self.assertIs(conn.sock, first, "the second request needed a new connection")
            conn.close()
        finally:
            svc.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
