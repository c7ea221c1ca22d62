#!/usr/bin/env python3
"""The local service's own safety, against a real instance over TLS: its log keeps the demo
password private, an upload's token is checked before its body is read, bodies and connections
are capped, and /_hop/ redirects exist only under --control.

  test_talko_dev_service.py CERT_DIR
"""
import http.client
import json
import os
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

    def __init__(self, *args, log=None):
        self.data = tempfile.TemporaryDirectory(prefix="talko-svc-test-")
        out = open(log, "ab") if log else subprocess.PIPE
        self.proc = subprocess.Popen(
            [sys.executable, str(SERVICE), "--port", "0", "--quiet", "--cert-dir", str(CERT_DIR),
             "--data-dir", self.data.name, *args], stdout=out, stderr=subprocess.DEVNULL)
        if log:
            out.close()
        self.port = None
        deadline = time.monotonic() + 20
        while self.port is None and time.monotonic() < deadline:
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

    def test_connections_beyond_the_cap_wait_for_a_free_one(self):
        svc = Service("--max-connections", "2")
        try:
            idle = [socket.create_connection(("127.0.0.1", svc.port)) for _ in range(2)]  # no handshake
            time.sleep(0.3)
            done = threading.Event()
            threading.Thread(target=lambda: (svc.login(), done.set()), daemon=True).start()
            self.assertFalse(done.wait(1.5), "a third connection was served beside two")
            idle[0].close()
            self.assertTrue(done.wait(10), "the waiting connection was never served")
            idle[1].close()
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
